// Builds for systems without a COM registry: the host finds the classes
// through DllGetClassObject alone.
#include "module/ServerRegistration.h"

bool RegisterInprocClass(const CLSID &, const char *) noexcept {
    return true;
}
