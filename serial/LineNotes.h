// Where the serial layer tells the integrator, once, what a port could not do
// as configured (a refused RS-485 mode, a trace file that cannot be
// written). The module sends the notes to its debug trace; without a sink
// they are dropped. The sink is called on the calling thread and must not
// throw.
#pragma once

#include <string>

using LineNoteSink = void (*)(const std::string &note);
void SetLineNoteSink(LineNoteSink sink);
// Hands the note to the sink; never throws.
void LineNote(const std::string &note) noexcept;
