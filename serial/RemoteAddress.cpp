/*
 * Converts between the URL of a remote line and its RemoteAddress. The parser cuts the text in
 * steps: the scheme before "://", the parameters after the first "?", then host and port from what
 * is left. What it finds gathers in a local record that is copied to the caller's after the last
 * check, so a refusal at a late step changes nothing. The writer spells out both times and
 * brackets a host that holds a colon, because the parser would refuse it otherwise.
 */
#include "serial/RemoteAddress.h"

#include <charconv>
#include <cstring>

namespace {

bool WholeNumber(const std::string &text, uint64_t most, uint64_t &value) {
    // Ten digits fit a uint64_t with room to spare, so the conversion cannot overflow. It also has
    // to use up the whole text: "12a", "+5" and " 5" are refused, while "007" is taken as 7.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed > most)
        return false;
    value = parsed;
    return true;
}

bool HostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
}

// The ?key=value&... part; false with the reason.
bool ParseParameters(const std::string &text, RemoteAddress &address, std::string *reason) {
    size_t at = 0;
    // The <= gives an empty text one turn, and likewise the end after a trailing "&"; the empty
    // pair has no "=" and is refused. For "connect=500&reconnect=0" (23 characters) at goes 0, 12,
    // 24 and the loop ends. A key given twice keeps its last value.
    while (at <= text.size()) {
        const size_t end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        uint64_t value = 0;
        if (equals == std::string::npos || !WholeNumber(pair.substr(equals + 1), RemoteAddress::kLongestMs, value)) {
            *reason = "\"" + pair + "\" is not connect=MS or reconnect=MS (0 to 3600000)";
            return false;
        }
        // A connect of 0 fails this test and ends in the refusal below, whereas a reconnect of 0
        // is accepted.
        if (key == "connect" && value > 0) {
            address.connectMs = static_cast<uint32_t>(value);
        } else if (key == "reconnect") {
            address.reconnectMs = static_cast<uint32_t>(value);
        } else {
            *reason = "\"" + pair + "\" is not connect=MS (1 to 3600000) or reconnect=MS (0 to 3600000)";
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

bool LooksRemote(const char *text) {
    return text != nullptr && std::strstr(text, "://") != nullptr;
}

bool ParseRemoteAddress(const std::string &text, RemoteAddress &address, std::string *reason) {
    std::string scratch;
    if (reason == nullptr)
        reason = &scratch;
    RemoteAddress parsed;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) {
        *reason = "\"" + text + "\" is no URL such as tcp://HOST:PORT";
        return false;
    }
    const std::string scheme = text.substr(0, schemeEnd);
    if (scheme == "tcp") {
        parsed.kind = RemoteKind::RawTcp;
    } else if (scheme == "modbus-tcp") {
        parsed.kind = RemoteKind::ModbusTcp;
    } else if (scheme == "rfc2217") {
        parsed.kind = RemoteKind::Rfc2217;
    } else {
        *reason = "\"" + scheme + "://\" is not tcp://, rfc2217:// or modbus-tcp://";
        return false;
    }
    std::string rest = text.substr(schemeEnd + 3);
    const size_t query = rest.find('?');
    if (query != std::string::npos) {
        if (!ParseParameters(rest.substr(query + 1), parsed, reason))
            return false;
        rest.erase(query);
    }
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *reason = "\"" + rest + "\" is not [ADDRESS]:PORT";
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // The last colon splits off the port, so an IPv6 address without brackets leaves colons in
        // the host: "::1:502" gives the host "::1", which is refused below.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *reason = "\"" + rest + "\" names no port (HOST:PORT)";
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            *reason = "an IPv6 address is written in brackets: [ADDRESS]:PORT";
            return false;
        }
    }
    uint64_t number = 0;
    if (!WholeNumber(port, 65535, number) || number == 0) {
        *reason = "\"" + port + "\" is not a port number from 1 to 65535";
        return false;
    }
    if (host.empty() || host.size() > 253) {
        *reason = "the host name is empty or longer than 253 characters";
        return false;
    }
    for (char c : host) {
        if (!HostCharacter(c)) {
            *reason = "\"" + host + "\" is not a host name or address";
            return false;
        }
    }
    parsed.host = host;
    parsed.port = static_cast<uint16_t>(number);
    address = parsed;
    return true;
}

std::string RemoteAddressText(const RemoteAddress &address) {
    const char *const schemes[] = {"tcp://", "rfc2217://", "modbus-tcp://"};
    // The kind is used as an index, so the order of the schemes has to follow the order of
    // RemoteKind.
    std::string text = schemes[static_cast<int>(address.kind)];
    text += address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    text += ":" + std::to_string(address.port);
    text += "?connect=" + std::to_string(address.connectMs) + "&reconnect=" + std::to_string(address.reconnectMs);
    return text;
}
