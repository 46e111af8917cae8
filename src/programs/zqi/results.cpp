// SPDX-License-Identifier: MIT
#include "programs/zqi/results.h"

#include <cstdio>

#include "io/console_text.h"

namespace bmp2zqi {

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    char escape[8];
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8Length(text);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
            json += escape;
        } else if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return json + "\"";
}

std::string resultJson(const ResultLine& line) {
    constexpr const char* kStatus[] = {"converted", "skipped", "failed"};
    const auto orNull = [](std::string_view text) {
        return text.empty() ? std::string("null") : jsonString(text);
    };
    return "{\"input\":" + jsonString(line.input) + ",\"output\":" + orNull(line.output) +
           ",\"status\":\"" + kStatus[static_cast<int>(line.outcome)] +
           "\",\"reason\":" + orNull(line.reason) +
           ",\"bytes\":" + (line.bytes ? std::to_string(*line.bytes) : std::string("null")) +
           ",\"milliseconds\":" + std::to_string(line.milliseconds) + "}";
}

}  // namespace bmp2zqi
