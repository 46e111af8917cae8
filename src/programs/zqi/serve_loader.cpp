// SPDX-License-Identifier: MIT
// zqi's runServe: the serve module's (serve_module.h), loaded when a server
// starts, so that no other command loads libmicrohttpd and GnuTLS.
#include <string>

#include "io/module_loader.h"
#include "programs/zqi/serve.h"
#include "programs/zqi/serve_module.h"

namespace bmp2zqi {

int runServe(const Options& options, std::FILE* err) {
    std::string reason;
    const auto* functions =
        static_cast<const ServeFunctions*>(loadModule(kServeModuleFile, kServeModuleEntry, reason));
    if (functions == nullptr) {
        std::fprintf(err, "zqi: serve: cannot load the server module: %s\n", reason.c_str());
        return kFailure;
    }
    return functions->runServe(options, err);
}

}  // namespace bmp2zqi
