// Stops a fuzz run at a result that differs from the reference model, with
// what libFuzzer needs to keep the input: a crash of the process.
#pragma once

#include <functional>
#include <string>

// Describes the configuration a target built from its input; called only for a report.
using Configuration = std::function<std::string()>;

// Text with every byte outside printable ASCII as \xNN.
std::string Printable(const std::string &bytes);

[[noreturn]] void ReportMismatch(const char *target, const std::string &text, const Configuration &configuration,
                                 const std::string &what);
