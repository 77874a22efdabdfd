#include "serial/CommPlatform.h"

namespace {
CommPlatform *installedPlatform = nullptr;
}

CommPlatform &DefaultCommPlatform() {
    return installedPlatform != nullptr ? *installedPlatform : NativeCommPlatform();
}

void SetDefaultCommPlatform(CommPlatform *platform) {
    installedPlatform = platform;
}
