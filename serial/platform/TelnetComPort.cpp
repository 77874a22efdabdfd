/*
 * Escapes outgoing data and runs incoming bytes through a state machine that separates port data,
 * option negotiation and subnegotiations. Greeting records its offers and requests in the sent
 * flags; Decode hands each verb and option to Negotiate, which consults and updates the same flags
 * to decide whether to reply. LineFormat and Purge build command sequences without touching that
 * state. Reset clears parser and flags, so a new connection needs it before Greeting.
 */
#include "serial/platform/TelnetComPort.h"

#include <initializer_list>

namespace {

// Appends bytes one by one (a range insert of a brace list trips GCC 12's
// bounds warnings at -O2).
void Put(std::vector<uint8_t> &wire, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes)
        wire.push_back(byte);
}

// A subnegotiation of the COM-port option with its value, the value's 255
// bytes doubled.
void Command(std::vector<uint8_t> &wire, uint8_t command, const std::vector<uint8_t> &value) {
    // Appends without clearing, so several commands can share one buffer. Only the value is
    // escaped; the framing 255s must stay single.
    Put(wire, {TelnetComPort::kIac, TelnetComPort::kSb, TelnetComPort::kComPortOption, command});
    for (uint8_t byte : value) {
        wire.push_back(byte);
        if (byte == TelnetComPort::kIac)
            wire.push_back(byte);
    }
    Put(wire, {TelnetComPort::kIac, TelnetComPort::kSe});
}

bool Wanted(uint8_t option) {
    return option == TelnetComPort::kBinary || option == TelnetComPort::kSuppressGoAhead ||
           option == TelnetComPort::kComPortOption;
}

// Longer subnegotiations than any the option has are not kept.
constexpr size_t kLongestSub = 64;

} // namespace

void TelnetComPort::Greeting(std::vector<uint8_t> &wire) {
    wire.clear();
    for (uint8_t option : {kComPortOption, kBinary, kSuppressGoAhead}) {
        Put(wire, {kIac, kWill, option});
        willSent[option] = true;
    }
    // The COM-port option is missing here because this side only offers it; Negotiate likewise
    // refuses a server's WILL for it.
    for (uint8_t option : {kBinary, kSuppressGoAhead}) {
        Put(wire, {kIac, kDo, option});
        doSent[option] = true;
    }
}

bool TelnetComPort::Encode(const uint8_t *bytes, size_t length, std::vector<uint8_t> &wire) {
    // Building in a separate buffer lets bytes point into wire itself. The input 1, 255, 2 becomes
    // 1, 255, 255, 2.
    std::vector<uint8_t> out;
    out.reserve(length + 8);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kIac)
            out.push_back(kIac);
    }
    wire.swap(out);
    return true;
}

void TelnetComPort::Negotiate(uint8_t verbSeen, uint8_t option, std::vector<uint8_t> &answer) {
    switch (verbSeen) {
    case kDo:
        if (option == kComPortOption)
            comPortAgreed = true;
        if (Wanted(option)) {
            // After Greeting the flag is already set, so the server's DO counts as the reply and
            // nothing is sent back.
            if (!willSent[option]) {
                Put(answer, {kIac, kWill, option});
                willSent[option] = true;
            }
        } else {
            Put(answer, {kIac, kWont, option});
        }
        break;
    case kDont:
        if (option == kComPortOption)
            comPortAgreed = false;
        // Clearing the flag keeps a repeated DONT silent and lets a later DO be answered with WILL
        // again.
        if (willSent[option]) {
            Put(answer, {kIac, kWont, option});
            willSent[option] = false;
        }
        break;
    case kWill:
        if (Wanted(option) && option != kComPortOption) {
            if (!doSent[option]) {
                Put(answer, {kIac, kDo, option});
                doSent[option] = true;
            }
        } else {
            Put(answer, {kIac, kDont, option});
        }
        break;
    case kWont:
        if (doSent[option]) {
            Put(answer, {kIac, kDont, option});
            doSent[option] = false;
        }
        break;
    default:
        break;
    }
}

// The parser state outlives the call, so a sequence split between two reads resumes where it
// stopped. The answer is emptied first, while line is appended to. On false, bytes decoded earlier
// in the call stay in line and the state is not rewound, so starting afresh needs Reset.
bool TelnetComPort::Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line,
                           std::vector<uint8_t> &answer) {
    answer.clear();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        switch (state) {
        case State::Data:
            if (byte == kIac)
                state = State::Iac;
            else
                line.push_back(byte);
            break;
        case State::Iac:
            if (byte == kIac) {
                line.push_back(byte);
                state = State::Data;
            } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                verb = byte;
                state = State::Verb;
            } else if (byte == kSb) {
                subLength = 0;
                state = State::Sub;
            } else {
                state = State::Data; // NOP, GA and the other commands carry nothing for the port
            }
            break;
        case State::Verb:
            Negotiate(verb, byte, answer);
            state = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                state = State::SubIac;
            else if (++subLength > kLongestSub)
                return false; // no subnegotiation of these options is this long
            break;
        case State::SubIac:
            if (byte == kSe)
                state = State::Data;
            else if (byte == kIac)
                state = State::Sub; // a doubled 255 inside the subnegotiation
            else
                return false; // the stream is no Telnet
            break;
        }
    }
    return true;
}

void TelnetComPort::LineFormat(const DCB &dcb, std::vector<uint8_t> &wire) {
    wire.clear();
    const uint32_t rate = dcb.BaudRate;
    // The rate travels as four bytes, highest first: 115200 is sent as 0, 1, 194, 0.
    Command(wire, kSetBaudRate,
            {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 8),
             static_cast<uint8_t>(rate)});
    Command(wire, kSetDataSize, {dcb.ByteSize});
    // The option counts parity and stop bits from 1: none, odd, even, mark,
    // space; one, two, one and a half.
    const uint8_t parity = dcb.Parity <= SPACEPARITY ? static_cast<uint8_t>(dcb.Parity + 1) : 1;
    Command(wire, kSetParity, {parity});
    // Windows numbers one and a half as 1 and two as 2, so adding one, as for parity, would swap
    // them.
    const uint8_t stop = dcb.StopBits == TWOSTOPBITS ? 2 : (dcb.StopBits == ONE5STOPBITS ? 3 : 1);
    Command(wire, kSetStopSize, {stop});
    Command(wire, kSetControl, {1}); // no flow control
}

void TelnetComPort::Purge(DWORD flags, std::vector<uint8_t> &wire) {
    wire.clear();
    const bool input = (flags & PURGE_RXCLEAR) != 0;
    const bool output = (flags & PURGE_TXCLEAR) != 0;
    // With neither clear flag wire stays empty; both together give one command with value 3.
    if (input || output)
        Command(wire, kPurgeData, {static_cast<uint8_t>(input && output ? 3 : (input ? 1 : 2))});
}

void TelnetComPort::Reset() {
    // verb and subLength need no clearing: Decode sets each before entering the state that reads
    // it.
    state = State::Data;
    comPortAgreed = false;
    for (bool &sent : willSent)
        sent = false;
    for (bool &sent : doSent)
        sent = false;
}
