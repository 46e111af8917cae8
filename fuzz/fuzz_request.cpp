// SPDX-License-Identifier: MIT
// Any byte string as the target of a request to zqi serve ("/PATH?QUERY"):
// the path read and checked, the query laid over the server's options by
// zqi's own table. Whatever is refused says why on one line; whatever is
// taken stays inside the root and passes every check encode makes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "programs/zqi/request.h"

namespace {

void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// A request is refused as written wrong (400) or as asking for nothing there (404).
void checkRefusal(const bmp2zqi::Error& refusal) {
    using Kind = bmp2zqi::Error::Kind;
    if (refusal.kind != Kind::kUsage && refusal.kind != Kind::kNotFound)
        fail("kind", refusal.message);
    if (refusal.message.empty() || refusal.message.find('\n') != std::string::npos)
        fail("reason not one line", refusal.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find('?');
    const std::string_view path = input.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : input.substr(mark + 1);

    bmp2zqi::AskedPath asked;
    if (const bmp2zqi::Result<bmp2zqi::AskedPath> read = bmp2zqi::readPath(path); !read) {
        checkRefusal(read.error());
    } else {
        asked = *read;
        const std::string& stem = asked.stem;
        if (stem.empty() || stem[0] == '/' || stem[0] == '.' ||
            stem.find('\0') != std::string::npos || stem.find("/.") != std::string::npos ||
            stem.find("//") != std::string::npos || stem.find('\\') != std::string::npos)
            fail("a path that leaves the root or is hidden was taken", stem);
    }

    bmp2zqi::Options options;
    options.command = bmp2zqi::Command::kServe;
    options.scaling = bmp2zqi::Scaling::kFit;
    options.targetWidth = 320;
    options.targetHeight = 240;
    if (!asked.extension.empty()) bmp2zqi::formatOfExtension(asked.extension, options);
    const bmp2zqi::QueryPairs pairs = bmp2zqi::splitQuery(query);
    bmp2zqi::Options first = options;
    const bmp2zqi::Error refused = bmp2zqi::applyQuery(pairs, first);
    if (refused) {
        checkRefusal(refused);
        return 0;
    }
    if (bmp2zqi::refusedOptions(first)) fail("taken but refused", input);
    // The same query gives the same output, so the same ETag.
    bmp2zqi::Options second = options;
    if (bmp2zqi::applyQuery(pairs, second) ||
        bmp2zqi::optionKey(first) != bmp2zqi::optionKey(second))
        fail("the same query read twice differs", input);
    if (bmp2zqi::contentType(first).empty()) fail("no content type", input);
    return 0;
}
