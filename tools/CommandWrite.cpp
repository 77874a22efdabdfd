#include <iostream>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/PlatformTap.h"
#include "tools/TagValueText.h"

int RunWrite(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    PlatformTap tap(command.trace ? &std::cerr : nullptr);
    if (command.trace && !tap.Available())
        err << "veltramor: --trace: the frames of Veltramor.dll cannot be watched from here\n";
    DriverLine line;
    const int opened = line.Open(command, err);
    if (opened != 0)
        return opened;

    bool failed = false;
    std::vector<HostTag> &tags = line.Tags();
    for (size_t i = 0; i < tags.size(); ++i) {
        HostTag &tag = tags[i];
        const int64_t before = tap.Requests();
        const TagWriteResult result = WriteHostTag(tag, line.Values()[i]);
        tap.Flush();
        out << "write " << tag.label << " (" << DataTypeName(tag.dataType)
            << ") = " << FormatTagValue(tag.dataType, line.Values()[i]) << ": " << result.status;
        if (before >= 0) {
            const int64_t requests = tap.Requests() - before;
            out << ", " << requests << (requests == 1 ? " request" : " requests");
            // The drivers repeat a write the device does not confirm at once;
            // the count shows how often.
            if (requests > 1)
                out << " (repeated: the device did not confirm)";
        }
        out << '\n';
        failed = failed || !result.ok;
    }
    return failed ? kExitFailure : kExitOk;
}
