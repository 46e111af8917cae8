// SPDX-License-Identifier: MIT
#include "programs/zqi/serve.h"

#ifndef BMP2ZQI_MICROHTTPD

namespace bmp2zqi {

int runServe(const Options&, std::FILE* err) {
    std::fputs("zqi: serve: this zqi was built without GNU libmicrohttpd (libmicrohttpd-dev)\n",
               err);
    return kFailure;
}

}  // namespace bmp2zqi

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/console_text.h"
#include "io/picture_io.h"
#include "programs/zqi/commands.h"
#include "programs/zqi/console.h"
#include "programs/zqi/request.h"

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Idle connections are closed after this; a slow client is one too.
constexpr unsigned kIdleSeconds = 15;
// A request's line and headers must have come this long after the
// connection opened or its previous answer went: a client that trickles
// them a byte at a time resets the idle timer, not this.
constexpr auto kHeaderTime = std::chrono::seconds(10);
// A connection's memory, which holds its request line and headers.
constexpr std::size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kMaxHeaders = 64;
// Uploads held at once, as a multiple of --max-upload: more wait their turn
// as 503s, so that memory stays bounded whatever the clients send.
constexpr std::size_t kUploadsHeld = 4;
// The search costs a worker seconds: it has workers of its own (a quarter
// of --jobs, at least one), a client address at most this many searches
// queued or running, and the search queue this many a search worker.
constexpr std::size_t kSearchesPerAddress = 2;
constexpr std::size_t kSearchQueuePerWorker = 8;
// What a client over its share of the search is told to wait, in seconds.
constexpr const char* kSearchRetryAfter = "5";
// A token file holds one short line.
constexpr std::size_t kMaxTokenBytes = 4096;

// Two FNV-1a hashes of `text`, as 32 hex digits: the ETag of a key.
std::string hashHex(const std::string& text) {
    std::uint64_t a = 0xcbf29ce484222325u;
    std::uint64_t b = 0x84222325cbf29ce4u;
    for (const char c : text) {
        a = (a ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        b = (b ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        b ^= b >> 29;
    }
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return hex;
}

// Whether an If-None-Match value names `etag` ("*", or a list; the weak
// comparison, as RFC 9110 says for If-None-Match).
bool matches(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const std::size_t comma = std::min(header.find(','), header.size());
        std::string_view tag = header.substr(0, comma);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
        header.remove_prefix(std::min(comma + 1, header.size()));
    }
    return false;
}

// Whether a path relative to the root leaves it ("..") or has a part that
// starts with a dot.
bool outsideOrHidden(const std::string& inside) {
    if (inside.empty()) return true;
    for (std::size_t start = 0;;) {
        if (inside[start] == '.') return true;
        const std::size_t slash = inside.find('/', start);
        if (slash == std::string::npos || slash + 1 == inside.size()) return false;
        start = slash + 1;
    }
}

// A descriptor closed with its last owner.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens `relative` under the folder `root` without ever leaving it: the
// kernel resolves it with every link kept beneath the root, or, on a kernel
// without openat2, part by part following no link at all. Non-blocking, so
// that a FIFO put in a picture's place cannot hold the thread.
int openBeneath(int root, const std::string& relative) {
    constexpr std::uint64_t kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (opened >= 0 || errno != ENOSYS) return static_cast<int>(opened);
    int folder = ::dup(root);
    std::size_t start = 0;
    for (std::size_t slash; folder >= 0 && (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string part = relative.substr(start, slash - start);
        const int next =
            ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return -1;
    const int file =
        ::openat(folder, relative.c_str() + start, static_cast<int>(kFlags) | O_NOFOLLOW);
    ::close(folder);
    return file;
}

struct Request;

// One conversion, which every request for the same output waits on.
struct Job {
    std::string key;  // the cache's key; empty for a posted picture
    Options options;
    std::string source;                // "/proc/self/fd/N" of the file opened, or "-" for the body
    std::shared_ptr<Descriptor> file;  // what a GET opened, held until converted
    std::string target;  // the output's name, for the C name of the formats taking one
    std::string body;
    std::size_t reserved = 0;  // of the uploads' budget, held while the body is
    std::string address;       // the client's, for its share of the search
    bool search = false;
    // Under Server::mutex_.
    bool started = false;
    bool done = false;
    int status = 0;
    std::shared_ptr<const Bytes> bytes;
    std::string reason;
    std::vector<Request*> waiters;
};

// One request on one connection, from its first line to its answer.
struct Request {
    MHD_Connection* connection = nullptr;
    const char* uri = nullptr;  // as the request line held it, to find a NUL in it
    std::size_t uriLength = 0;
    bool begun = false;  // its headers have come
    Clock::time_point start = Clock::now();
    std::chrono::system_clock::time_point began = std::chrono::system_clock::now();
    Clock::time_point deadline;
    std::string method;
    std::string target;  // as sent, for the log
    std::string address = "-";
    std::string body;
    std::size_t received = 0;           // of the body as sent, a form's parts included
    MHD_PostProcessor* form = nullptr;  // for multipart/form-data
    std::string field;                  // the form's file field, the first one
    bool badForm = false;
    std::size_t reserved = 0;  // of the uploads' budget
    bool tooLarge = false;
    bool busy = false;  // an upload refused for now: its body is read and dropped
    std::shared_ptr<Job> job;
    std::string etag;
    std::string ignored;    // the query's parameters that are no option, for a header
    bool shared = false;    // it waits on a conversion that another request began
    bool timedOut = false;  // under Server::mutex_
    int status = 0;
    std::size_t bytes = 0;
    const char* how = "";

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (form != nullptr) MHD_destroy_post_processor(form);
    }
};

// A connection, watched until its request's headers have come.
struct Link {
    int fd = -1;
    Clock::time_point since;  // opened, or answered last
    bool inRequest = false;   // headers read; the request's own limits apply
};

// Conversions waiting for one kind of worker.
struct Pool {
    std::deque<std::shared_ptr<Job> > queue;
    std::condition_variable wake;
    std::size_t limit = 0;
};

class Server {
  public:
    Server(const Options& options, fs::path root, std::string token, std::FILE* err)
        : options_(options), root_(std::move(root)), token_(std::move(token)), err_(err) {}

    int run();

  private:
    static MHD_Result access(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload,
                             std::size_t* uploadSize, void** state);
    static void* started(void* self, const char* uri, MHD_Connection* connection);
    static void completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code);
    static void connected(void* self, MHD_Connection* connection, void** socket,
                          MHD_ConnectionNotificationCode code);
    static std::size_t keepEscaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

    MHD_Result begin(MHD_Connection* connection, const char* url, const char* method,
                     const char* version, Request& request);
    std::string unframed(const Request& request, const char* url, const char* method,
                         const char* version, int& status) const;
    bool authorised(MHD_Connection* connection) const;
    MHD_Result answer(Request& request);
    MHD_Result answerJob(Request& request);
    MHD_Result answerGet(Request& request, const Options& options, const AskedPath& asked);
    MHD_Result waitFor(Request& request, std::shared_ptr<Job> job, bool cached);
    MHD_Result reply(Request& request, int status, std::shared_ptr<const Bytes> bytes,
                     std::string_view type, const char* how, bool close = false);
    MHD_Result refuse(Request& request, int status, const std::string& reason, bool close = false);
    // An error's answer: the status its kind maps to, its message.
    MHD_Result refuse(Request& request, const Error& error) {
        return refuse(request, meaningOf(error.kind).http, error.message);
    }
    std::string header(MHD_Connection* connection, const char* name) const;

    void work(Pool& pool);
    void watch();
    void closeSlowLinks();
    void convert(Job& job);
    void release(Job& job);
    void drop(const std::shared_ptr<Job>& job);
    void remember(const std::string& key, const std::shared_ptr<const Bytes>& bytes);
    std::shared_ptr<const Bytes> recall(const std::string& key);
    void log(const Request& request);

    const Options& options_;
    const fs::path root_;
    const std::string token_;
    std::FILE* err_;
    MHD_Daemon* daemon_ = nullptr;
    std::size_t maxUpload_ = 0;
    std::size_t uploadBudget_ = 0;
    int rootFd_ = -1;
    bool procFds_ = false;  // whether /proc/self/fd names an open file

    std::mutex mutex_;
    bool stopping_ = false;
    Pool cheap_;                                // every conversion but the search
    Pool search_;                               // the search's
    std::list<std::shared_ptr<Job> > pending_;  // queued or converting
    std::unordered_map<std::string, std::shared_ptr<Job> > converting_;
    std::unordered_map<std::string, std::size_t> searches_;  // by client address
    std::size_t uploadsHeld_ = 0;
    std::size_t open_ = 0;  // requests begun and not yet completed
    std::condition_variable idle_;
    std::condition_variable tick_;  // the watcher's

    std::mutex linksMutex_;
    std::unordered_map<MHD_Connection*, Link> links_;

    struct Cached {
        std::string key;
        std::shared_ptr<const Bytes> bytes;
    };
    std::list<Cached> lru_;
    std::unordered_map<std::string, std::list<Cached>::iterator> cached_;
    std::size_t cacheBytes_ = 0;

    std::mutex logMutex_;
};

std::string Server::header(MHD_Connection* connection, const char* name) const {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* from = info->client_addr;
    if (from->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(from)->sin_addr, text,
                    sizeof text);
    else if (from->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr, text,
                    sizeof text);
    return text;
}

void Server::connected(void* self, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
    Server& server = *static_cast<Server*>(self);
    // Removed before libmicrohttpd closes the socket, so that the watcher
    // never shuts down a descriptor that another connection has since got.
    const std::lock_guard lock(server.linksMutex_);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        server.links_.erase(connection);
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    server.links_[connection] = {info != nullptr ? info->connect_fd : -1, Clock::now(), false};
}

void* Server::started(void*, const char* uri, MHD_Connection* connection) {
    auto* request = new Request;
    request->connection = connection;
    request->uri = uri;
    request->uriLength = uri != nullptr ? std::strlen(uri) : 0;
    return request;
}

MHD_Result Server::access(void* self, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* upload,
                          std::size_t* uploadSize, void** state) {
    Server& server = *static_cast<Server*>(self);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) {
        request = static_cast<Request*>(started(self, nullptr, connection));
        *state = request;
    }
    if (!request->begun) return server.begin(connection, url, method, version, *request);
    if (*uploadSize != 0) {
        // Past the limit the rest is read and dropped, and 413 follows.
        if (!request->tooLarge && !request->busy && request->method == "POST") {
            request->received += *uploadSize;
            if (request->received > server.maxUpload_) {
                request->tooLarge = true;
                std::string().swap(request->body);
            } else if (request->form != nullptr) {
                if (MHD_post_process(request->form, upload, *uploadSize) != MHD_YES)
                    request->badForm = true;
            } else {
                request->body.append(upload, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (request->job) return server.answerJob(*request);
    return server.answer(*request);
}

// Why a request's framing is refused (a NUL or a space in its line, more
// than one Content-Length, Content-Length beside Transfer-Encoding, a
// Transfer-Encoding other than chunked, no Host in HTTP/1.1), or "". Such a
// request could mean another thing to a proxy in front: it is refused and
// its connection closed, whatever libmicrohttpd let through.
std::string Server::unframed(const Request& request, const char* url, const char* method,
                             const char* version, int& status) const {
    status = MHD_HTTP_BAD_REQUEST;
    // libmicrohttpd cuts the line in place: the method ends at a NUL that
    // was its space, and the version follows the URI's end. A NUL sent
    // inside either leaves bytes between.
    const char* methodEnd = method + std::strlen(method);
    bool spaced = methodEnd < url;
    for (const char* p = methodEnd + 1; spaced && p < url; ++p) spaced = *p == ' ';
    if (!spaced ||
        (request.uri != nullptr && (request.uri != url || version != url + request.uriLength + 1)))
        return "the request line holds a NUL";
    if (request.uri != nullptr && std::memchr(request.uri, ' ', request.uriLength) != nullptr)
        return "the request line holds a space in its target";
    struct Seen {
        unsigned headers = 0;
        unsigned lengths = 0;
        unsigned encodings = 0;
        bool host = false;
        std::string encoding;
    } seen;
    MHD_get_connection_values(
        request.connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            Seen& found = *static_cast<Seen*>(cls);
            ++found.headers;
            if (::strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) ++found.lengths;
            if (::strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) found.host = true;
            if (::strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0 && value != nullptr) {
                ++found.encodings;
                found.encoding = value;
            }
            return MHD_YES;
        },
        &seen);
    if (seen.headers > kMaxHeaders) {
        status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        return "more than " + std::to_string(kMaxHeaders) + " headers";
    }
    if (seen.lengths > 1) return "more than one Content-Length";
    if (seen.encodings > 0 && seen.lengths > 0) return "both Content-Length and Transfer-Encoding";
    if (seen.encodings > 1 ||
        (seen.encodings == 1 && ::strcasecmp(seen.encoding.c_str(), "chunked") != 0)) {
        status = MHD_HTTP_NOT_IMPLEMENTED;
        return "only Transfer-Encoding: chunked is taken";
    }
    if (!seen.host && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
        return "a Host header is required in HTTP/1.1";
    return {};
}

// Whether the request carries "Authorization: Bearer TOKEN" (the scheme in
// any case), told in the same time whatever differs.
bool Server::authorised(MHD_Connection* connection) const {
    if (token_.empty()) return true;
    std::string_view given = [&] {
        const char* value =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        return std::string_view(value != nullptr ? value : "");
    }();
    constexpr std::string_view kScheme = "bearer ";
    const bool scheme =
        given.size() >= kScheme.size() && ::strncasecmp(given.data(), "bearer ", 7) == 0;
    if (scheme) given.remove_prefix(kScheme.size());
    while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
    unsigned char differs = scheme && given.size() == token_.size() ? 0 : 1;
    for (std::size_t i = 0; i < token_.size(); ++i)
        differs |= static_cast<unsigned char>(token_[i] ^ (i < given.size() ? given[i] : 0));
    return differs == 0;
}

MHD_Result Server::begin(MHD_Connection* connection, const char* url, const char* method,
                         const char* version, Request& request) {
    request.begun = true;
    {
        const std::lock_guard lock(linksMutex_);
        if (const auto link = links_.find(connection); link != links_.end())
            link->second.inRequest = true;
    }
    request.connection = connection;
    request.start = Clock::now();
    request.began = std::chrono::system_clock::now();
    request.deadline = request.start + std::chrono::seconds(options_.serve.timeout);
    request.method = method;
    request.target = url;
    request.address = clientAddress(connection);
    QueryPairs query;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* pairs, MHD_ValueKind, const char* key, const char* value) {
            static_cast<QueryPairs*>(pairs)->emplace_back(key, value != nullptr ? value : "");
            return MHD_YES;
        },
        &query);
    for (std::size_t i = 0; i < query.size(); ++i)
        request.target += (i == 0 ? "?" : "&") + query[i].first + "=" + query[i].second;
    {
        const std::lock_guard lock(mutex_);
        ++open_;
    }
    // Everything that refuses a request without its body is told before a
    // byte of the body is read or any of the uploads' budget is taken.
    int status = 0;
    if (const std::string reason = unframed(request, url, method, version, status); !reason.empty())
        return refuse(request, status, reason, true);
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        return refuse(request, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET, HEAD and POST are served");
    if (!authorised(connection))
        return refuse(request, MHD_HTTP_UNAUTHORIZED, "this server wants Authorization: Bearer");
    if (request.method != "POST") return MHD_YES;
    if (std::string_view(url) != "/convert")
        return refuse(request, MHD_HTTP_NOT_FOUND, "POST goes to /convert");
    // An upload too large, or one more than memory allows now, is refused
    // before its body is read.
    std::int64_t length = -1;
    const std::string declared = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!declared.empty() && !parseNumber(declared, length))
        return refuse(request, MHD_HTTP_BAD_REQUEST, "Content-Length is not a number", true);
    if (length > static_cast<std::int64_t>(maxUpload_)) {
        return refuse(request, MHD_HTTP_CONTENT_TOO_LARGE,
                      "the body is larger than --max-upload " +
                          std::to_string(options_.serve.maxUploadMb) + " MB");
    }
    const std::size_t need = length >= 0 ? static_cast<std::size_t>(length) : maxUpload_;
    {
        const std::lock_guard lock(mutex_);
        if (uploadsHeld_ + need > uploadBudget_) {
            request.reserved = 0;
        } else {
            uploadsHeld_ += need;
            request.reserved = need;
        }
    }
    if (request.reserved == 0 && need > 0) {
        // A client that waits for 100 Continue is told before it sends; one
        // that sends at once is told once its body is read (and dropped),
        // since it would not read an answer given while it sends.
        const std::string expect = header(connection, MHD_HTTP_HEADER_EXPECT);
        if (expect.size() == 12 && ::strncasecmp(expect.c_str(), "100-continue", 12) == 0)
            return refuse(request, MHD_HTTP_SERVICE_UNAVAILABLE,
                          "too many uploads at once; try again");
        request.busy = true;
    }
    // A browser's form: the picture is its first file field, taken out of
    // the parts by libmicrohttpd's post processor as they come.
    const std::string type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (::strncasecmp(type.c_str(), "multipart/form-data", 19) == 0 && !request.busy) {
        request.form = MHD_create_post_processor(
            connection, 16 * 1024,
            [](void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
               const char*, const char* data, std::uint64_t, std::size_t size) {
                Request& posted = *static_cast<Request*>(cls);
                if (filename == nullptr || key == nullptr) return MHD_YES;
                if (posted.field.empty()) posted.field = key;
                if (posted.field == key) posted.body.append(data, size);
                return MHD_YES;
            },
            &request);
        if (request.form == nullptr)
            return refuse(request, MHD_HTTP_BAD_REQUEST, "the form's Content-Type has no boundary",
                          true);
    }
    // Grown once, not by doubling past what was declared.
    if (length > 0 && !request.busy) request.body.reserve(static_cast<std::size_t>(length));
    return MHD_YES;
}

MHD_Result Server::refuse(Request& request, int status, const std::string& reason, bool close) {
    auto text = std::make_shared<Bytes>(reason.begin(), reason.end());
    text->push_back('\n');
    return reply(request, status, std::move(text), "text/plain; charset=utf-8", "refused", close);
}

MHD_Result Server::reply(Request& request, int status, std::shared_ptr<const Bytes> bytes,
                         std::string_view type, const char* how, bool close) {
    auto* held = new std::shared_ptr<const Bytes>(std::move(bytes));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<std::uint8_t*>((*held)->data()),
        [](void* cls) { delete static_cast<std::shared_ptr<const Bytes>*>(cls); }, held);
    if (response == nullptr) {
        delete held;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!request.etag.empty() && (status == MHD_HTTP_OK || status == MHD_HTTP_NOT_MODIFIED)) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, request.etag.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL,
                                options_.serve.cacheControl.c_str());
    }
    if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    if (status == MHD_HTTP_TOO_MANY_REQUESTS)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, kSearchRetryAfter);
    if (status == MHD_HTTP_UNAUTHORIZED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (!request.ignored.empty())
        MHD_add_response_header(response, "X-Zqi-Ignored", request.ignored.c_str());
    request.status = status;
    request.bytes = (*held)->size();
    request.how = how;
    const MHD_Result result =
        MHD_queue_response(request.connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result Server::answer(Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/health" && request.method != "POST") {
        static const auto kOk = std::make_shared<const Bytes>(Bytes{'o', 'k', '\n'});
        return reply(request, MHD_HTTP_OK, kOk, "text/plain; charset=utf-8", "health");
    }
    Options options = options_;
    QueryPairs query;
    const std::size_t mark = request.target.find('?');
    if (mark != std::string::npos)
        query = splitQuery(std::string_view(request.target).substr(mark + 1));
    std::vector<std::string> ignored;
    const auto apply = [&] {
        const Error refused = applyQuery(query, options, &ignored);
        for (const std::string& name : ignored)
            request.ignored += (request.ignored.empty() ? "" : ", ") + name;
        return refused;
    };
    if (request.method == "POST") {
        if (request.busy)
            return refuse(request, MHD_HTTP_SERVICE_UNAVAILABLE,
                          "too many uploads at once; try again");
        if (request.tooLarge) {
            return refuse(request, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is larger than --max-upload " +
                              std::to_string(options_.serve.maxUploadMb) + " MB");
        }
        if (request.badForm)
            return refuse(request, Error{Error::Kind::kUsage, "the form is malformed"});
        if (request.form != nullptr && request.field.empty())
            return refuse(request, Error{Error::Kind::kUsage, "the form holds no file"});
        if (const Error refused = apply()) return refuse(request, refused);
        const std::span<const std::uint8_t> head(
            reinterpret_cast<const std::uint8_t*>(request.body.data()),
            std::min<std::size_t>(request.body.size(), 16));
        if (recogniseFormat(head) == FileFormat::kUnknown)
            return refuse(
                request, Error{Error::Kind::kNotAPicture, "the body is no picture that zqi reads"});
        auto job = std::make_shared<Job>();
        job->options = options;
        job->source = "-";
        job->target = "image" + std::string(extensionOf(options));
        job->body = std::move(request.body);
        // The budget goes with the body: it is given back when the body is
        // freed, not when this request ends.
        job->reserved = std::exchange(request.reserved, 0);
        return waitFor(request, std::move(job), false);
    }
    const Result<AskedPath> asked = readPath(path);
    if (!asked) return refuse(request, asked.error());
    if (!formatOfExtension(asked->extension, options)) {
        return refuse(request, {Error::Kind::kNotFound,
                                "no format is served as " + printableName(asked->extension)});
    }
    if (const Error refused = apply()) return refuse(request, refused);
    if (extensionOf(options) != asked->extension) {
        return refuse(request, MHD_HTTP_BAD_REQUEST,
                      "format " + std::string(formatInfo(options.format).name) + " is served as " +
                          std::string(extensionOf(options)) + ", not " + asked->extension);
    }
    return answerGet(request, options, *asked);
}

MHD_Result Server::answerGet(Request& request, const Options& options, const AskedPath& asked) {
    // The first picture of the stem, by the documented order, opened once
    // beneath the root; what is checked, keyed and converted is that
    // descriptor, so that nothing swapped in by name afterwards counts.
    std::shared_ptr<Descriptor> file;
    std::string real;
    struct stat status {};
    for (const std::string_view extension : sourceExtensions()) {
        const std::string relative = asked.stem + std::string(extension);
        auto opened = std::make_shared<Descriptor>(openBeneath(rootFd_, relative));
        if (opened->fd < 0 || ::fstat(opened->fd, &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // Its real place, with every link it went through resolved.
        real = (root_ / relative).string();
        if (procFds_) {
            char place[4096];
            const std::string link = "/proc/self/fd/" + std::to_string(opened->fd);
            const ssize_t size = ::readlink(link.c_str(), place, sizeof place);
            if (size <= 0 || static_cast<std::size_t>(size) == sizeof place) continue;
            real.assign(place, static_cast<std::size_t>(size));
        }
        if (outsideOrHidden(fs::path(real).lexically_relative(root_).string())) continue;
        file = std::move(opened);
        break;
    }
    if (!file) return refuse(request, Error{Error::Kind::kNotFound, "no picture by that name"});
    // The name asked for makes the C name of the formats that take one.
    const std::string target = fs::path(asked.stem).filename().string() + asked.extension;
    // The change time too: a file rewritten in place keeps its size and can
    // be given back its modification time (cp -p, rsync --inplace -t).
    const auto time = [](const timespec& at) {
        return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec);
    };
    const std::string key = target + "\n" + std::string(ZQI_VERSION) + "\n" + real + "\n" +
                            std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) +
                            ":" + std::to_string(status.st_size) + ":" + time(status.st_mtim) +
                            ":" + time(status.st_ctim) + "\n" + optionKey(options);
    request.etag = "\"" + hashHex(key) + "\"";
    const std::string ifNoneMatch = header(request.connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (!ifNoneMatch.empty() && matches(ifNoneMatch, request.etag))
        return reply(request, MHD_HTTP_NOT_MODIFIED, std::make_shared<const Bytes>(),
                     contentType(options), "304");
    if (std::shared_ptr<const Bytes> bytes = recall(key))
        return reply(request, MHD_HTTP_OK, std::move(bytes), contentType(options), "cached");
    // What is not a picture is told before a worker is spent on it.
    std::uint8_t head[16] = {};
    const ssize_t got = ::pread(file->fd, head, sizeof head, 0);
    if (recogniseFormat({head, got > 0 ? static_cast<std::size_t>(got) : 0}) ==
        FileFormat::kUnknown)
        return refuse(request,
                      Error{Error::Kind::kNotAPicture, "the file is no picture that zqi reads"});
    auto job = std::make_shared<Job>();
    job->key = key;
    job->options = options;
    job->source = "/proc/self/fd/" + std::to_string(file->fd);
    job->file = std::move(file);
    job->target = target;
    return waitFor(request, std::move(job), true);
}

MHD_Result Server::waitFor(Request& request, std::shared_ptr<Job> job, bool cached) {
    job->address = request.address;
    job->search = job->options.encode.dither == DitherMethod::kSearch;
    int status = MHD_HTTP_SERVICE_UNAVAILABLE;
    std::string reason = "the conversion queue is full; try again";
    {
        const std::lock_guard lock(mutex_);
        // A hundred panels asking for one picture wait on one conversion.
        const auto same = cached ? converting_.find(job->key) : converting_.end();
        Pool& pool = job->search ? search_ : cheap_;
        if (same != converting_.end()) {
            job = same->second;
            request.shared = true;
        } else if (const auto share = searches_.find(job->address);
                   job->search && share != searches_.end() &&
                   share->second >= kSearchesPerAddress) {
            status = MHD_HTTP_TOO_MANY_REQUESTS;
            reason = "this client has " + std::to_string(kSearchesPerAddress) +
                     " searches under way; try again";
            job.reset();
        } else if (pool.queue.size() < pool.limit && !stopping_) {
            pool.queue.push_back(job);
            pending_.push_back(job);
            if (cached) converting_[job->key] = job;
            if (job->search) ++searches_[job->address];
            pool.wake.notify_one();
        } else {
            job.reset();
        }
        if (job) {
            request.job = job;
            job->waiters.push_back(&request);
            MHD_suspend_connection(request.connection);
            return MHD_YES;
        }
    }
    return refuse(request, status, reason);
}

MHD_Result Server::answerJob(Request& request) {
    std::shared_ptr<Job> job = request.job;
    bool timedOut = false;
    {
        const std::lock_guard lock(mutex_);
        timedOut = request.timedOut;
    }
    if (timedOut) {
        return refuse(request, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "the conversion took longer than --timeout " +
                          std::to_string(options_.serve.timeout) + " s; try again");
    }
    if (job->status != MHD_HTTP_OK) return refuse(request, job->status, job->reason);
    return reply(request, MHD_HTTP_OK, job->bytes, contentType(job->options),
                 request.shared ? "shared" : "converted");
}

void Server::convert(Job& job) {
    std::FILE* in = nullptr;
    std::string source = job.source;
    if (!job.body.empty()) {
        in = ::fmemopen(job.body.data(), job.body.size(), "rb");
    } else if (job.file && !procFds_) {
        // Without /proc the descriptor itself is read, as a stream.
        const int copy = ::dup(job.file->fd);
        in = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
        if (in == nullptr && copy >= 0) ::close(copy);
        source = "-";
    }
    Result<Bytes> made = source == "-" && in == nullptr
                             ? Error{.kind = Error::Kind::kOutOfMemory, .message = "out of memory"}
                             : makeOutputBytes(job.options, source, job.target, in);
    if (in != nullptr) std::fclose(in);
    const std::lock_guard lock(mutex_);
    release(job);
    job.done = true;
    // encode's reason, without the server's file name; whatever stopped it
    // (memory included), nothing a client sends is the server's fault.
    job.status = meaningOf(made ? Error::Kind::kNone : Error::Kind::kCannotConvert).http;
    job.reason = made.error().message;
    job.bytes = std::make_shared<Bytes>(made ? std::move(*made) : Bytes{});
}

// Frees what a job holds for its conversion: its body (and the uploads'
// budget with it), its file, its client's share of the search. Under mutex_.
void Server::release(Job& job) {
    std::string().swap(job.body);
    uploadsHeld_ -= std::exchange(job.reserved, 0);
    job.file.reset();
    if (job.search) {
        job.search = false;
        if (const auto share = searches_.find(job.address);
            share != searches_.end() && --share->second == 0)
            searches_.erase(share);
    }
}

// Takes a job that nobody waits for any more out before it starts, and
// frees what it holds at once. Under mutex_.
void Server::drop(const std::shared_ptr<Job>& job) {
    std::erase(job->search ? search_.queue : cheap_.queue, job);
    release(*job);
    job->done = true;
    job->status = MHD_HTTP_SERVICE_UNAVAILABLE;
    if (!job->key.empty()) converting_.erase(job->key);
    pending_.remove(job);
    if (pending_.empty()) idle_.notify_all();
}

void Server::work(Pool& pool) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            pool.wake.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
            if (pool.queue.empty()) return;
            job = pool.queue.front();
            // Nobody waits any more: every request for it has timed out.
            if (job->waiters.empty()) {
                drop(job);
                continue;
            }
            pool.queue.pop_front();
            job->started = true;
        }
        convert(*job);
        std::vector<Request*> waiters;
        {
            const std::lock_guard lock(mutex_);
            if (!job->key.empty()) {
                if (job->status == MHD_HTTP_OK) remember(job->key, job->bytes);
                converting_.erase(job->key);
            }
            pending_.remove(job);
            if (pending_.empty()) idle_.notify_all();
            waiters.swap(job->waiters);
        }
        for (Request* waiter : waiters) MHD_resume_connection(waiter->connection);
    }
}

// Shuts the connections whose request line and headers have not come in
// time; libmicrohttpd sees the socket end and closes the connection.
void Server::closeSlowLinks() {
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(linksMutex_);
    for (auto& [connection, link] : links_) {
        if (link.inRequest || link.fd < 0 || now - link.since < kHeaderTime) continue;
        ::shutdown(link.fd, SHUT_RDWR);
        link.since = Clock::time_point::max() - kHeaderTime;
    }
}

// Answers with 503 the requests whose conversion has not come in time, and
// closes connections too slow to send a request.
void Server::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_ || !pending_.empty()) {
        tick_.wait_for(lock, std::chrono::milliseconds(100));
        const Clock::time_point now = Clock::now();
        std::vector<Request*> late;
        std::vector<std::shared_ptr<Job> > abandoned;
        for (const std::shared_ptr<Job>& job : pending_) {
            std::erase_if(job->waiters, [&](Request* waiter) {
                if (waiter->deadline > now) return false;
                waiter->timedOut = true;
                late.push_back(waiter);
                return true;
            });
            if (job->waiters.empty() && !job->started) abandoned.push_back(job);
        }
        for (const std::shared_ptr<Job>& job : abandoned) drop(job);
        lock.unlock();
        for (Request* waiter : late) MHD_resume_connection(waiter->connection);
        closeSlowLinks();
        lock.lock();
    }
}

void Server::remember(const std::string& key, const std::shared_ptr<const Bytes>& bytes) {
    const std::size_t capacity = static_cast<std::size_t>(options_.serve.cacheMb) << 20;
    if (bytes->size() > capacity || cached_.contains(key)) return;
    lru_.push_front({key, bytes});
    cached_[key] = lru_.begin();
    cacheBytes_ += bytes->size();
    while (cacheBytes_ > capacity) {
        cacheBytes_ -= lru_.back().bytes->size();
        cached_.erase(lru_.back().key);
        lru_.pop_back();
    }
}

std::shared_ptr<const Bytes> Server::recall(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = cached_.find(key);
    if (found == cached_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->bytes;
}

void Server::completed(void* self, MHD_Connection* connection, void** state,
                       MHD_RequestTerminationCode) {
    Server& server = *static_cast<Server*>(self);
    auto* request = static_cast<Request*>(*state);
    {
        // The next request's line and headers have their own time.
        const std::lock_guard lock(server.linksMutex_);
        if (const auto link = server.links_.find(connection); link != server.links_.end())
            link->second = {link->second.fd, Clock::now(), false};
    }
    if (request == nullptr) return;
    *state = nullptr;
    if (request->status != 0) server.log(*request);
    if (request->begun) {
        const std::lock_guard lock(server.mutex_);
        if (request->job) std::erase(request->job->waiters, request);
        server.uploadsHeld_ -= request->reserved;
        --server.open_;
        if (server.open_ == 0) server.idle_.notify_all();
    }
    delete request;
}

// One line a request: its time (ISO 8601, UTC, when it came), the client,
// the request, the status, the bytes, how it was answered and how long it
// took; as text, or as a JSON object for log collectors.
void Server::log(const Request& request) {
    if (options_.quiet) return;
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - request.start).count();
    const auto since = request.began.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char time[32];
    const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(time + length, sizeof time - length, ".%03dZ", static_cast<int>(millis));
    std::string line;
    if (options_.serve.logFormat == "json") {
        const nlohmann::ordered_json entry = {{"time", time},
                                              {"address", request.address},
                                              {"method", request.method},
                                              {"target", request.target},
                                              {"status", request.status},
                                              {"bytes", request.bytes},
                                              {"how", request.how},
                                              {"ms", std::round(ms * 10) / 10}};
        line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        char timing[32];
        std::snprintf(timing, sizeof timing, "%.1f ms", ms);
        line = std::string(time) + " " + request.address + " \"" + printableName(request.method) +
               " " + printableName(request.target) + "\" " + std::to_string(request.status) + " " +
               std::to_string(request.bytes) + " " + request.how + " " + timing + "\n";
    }
    const std::lock_guard lock(logMutex_);
    std::fputs(line.c_str(), err_);
}

int Server::run() {
    const ServeOptions& serve = options_.serve;
    maxUpload_ = static_cast<std::size_t>(serve.maxUploadMb) << 20;
    uploadBudget_ = kUploadsHeld * maxUpload_;
    sockaddr_storage address{};
    unsigned family = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, serve.bind.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(serve.port));
    } else if (::inet_pton(AF_INET6, serve.bind.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(serve.port));
        family = MHD_USE_IPv6;
    } else {
        std::fprintf(err_, "zqi: --bind takes an IP address, such as 127.0.0.1 or ::1, not '%s'\n",
                     printableName(serve.bind).c_str());
        return kUsage;
    }
    rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        std::fprintf(err_, "zqi: serve: %s: %s\n", printableName(root_.string()).c_str(),
                     std::strerror(errno));
        return kFailure;
    }
    const Descriptor rootHeld(rootFd_);
    procFds_ = ::access("/proc/self/fd", X_OK) == 0;
    // Bodies and pictures of a megabyte or more are mapped on their own and
    // given back to the system when freed: glibc would otherwise raise this
    // threshold after the first free and keep freed bodies in its heaps,
    // past the bound that the uploads' budget sets.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // A thousand idle clients need more descriptors than the usual 1024.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = serve.jobs > 0 ? static_cast<unsigned>(serve.jobs) : cores;
    const unsigned searchJobs = std::max(1u, jobs / 4);
    cheap_.limit = static_cast<std::size_t>(serve.queue);
    search_.limit = kSearchQueuePerWorker * searchJobs;
    // SIGINT, SIGTERM and SIGHUP are waited for here: every thread started
    // below inherits them blocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC |
            family,
        static_cast<std::uint16_t>(serve.port), nullptr, nullptr, &Server::access, this,
        MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, std::max(2u, cores),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(serve.maxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(serve.maxPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_STRICT_FOR_CLIENT, -1,
        MHD_OPTION_UNESCAPE_CALLBACK, &Server::keepEscaped, nullptr, MHD_OPTION_URI_LOG_CALLBACK,
        &Server::started, this, MHD_OPTION_NOTIFY_CONNECTION, &Server::connected, this,
        MHD_OPTION_NOTIFY_COMPLETED, &Server::completed, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        std::fprintf(err_, "zqi: serve: cannot listen on %s port %d: %s\n",
                     printableName(serve.bind).c_str(), serve.port, std::strerror(errno));
        return kFailure;
    }
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    const unsigned port = bound != nullptr ? bound->port : static_cast<unsigned>(serve.port);
    const std::string host = family != 0 ? "[" + serve.bind + "]" : serve.bind;
    std::fprintf(err_, "zqi: serving %s on http://%s:%u/ with %u workers\n",
                 printableName(root_.string()).c_str(), host.c_str(), port, jobs);

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back(&Server::work, this, std::ref(cheap_));
    for (unsigned i = 0; i < searchJobs; ++i)
        workers.emplace_back(&Server::work, this, std::ref(search_));
    std::thread watcher(&Server::watch, this);

    int signal = 0;
    ::sigwait(&stop, &signal);
    // New connections are refused at once (the socket is closed, so that a
    // proxy tries another server); the requests under way are answered.
    const MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
    bool drained = false;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cheap_.wake.notify_all();
        search_.wake.notify_all();
        tick_.notify_all();
        // Every waiter is answered by --timeout; a conversion that libvips
        // does not finish by then does not hold the exit for ever.
        drained = idle_.wait_for(lock, std::chrono::seconds(serve.timeout + kIdleSeconds),
                                 [&] { return pending_.empty(); });
        if (drained)
            idle_.wait_for(lock, std::chrono::seconds(kIdleSeconds), [&] { return open_ == 0; });
    }
    const char* name = ::strsignal(signal);
    if (!drained) {
        std::fprintf(err_, "zqi: stopped by %s with a conversion unfinished\n", name);
        std::fflush(err_);
        std::_Exit(kFailure);
    }
    for (std::thread& worker : workers) worker.join();
    watcher.join();
    MHD_stop_daemon(daemon_);
    if (!options_.quiet) std::fprintf(err_, "zqi: stopped by %s\n", name);
    return kSuccess;
}

// The first line of the token file, read within a bound: a device or a huge
// file is refused, not read without end.
std::string readToken(const std::string& path, std::string& problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = "no token read (one line, not empty)";
        return {};
    }
    std::string text(kMaxTokenBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::string token = text.substr(0, text.find('\n'));
    if (token.size() > kMaxTokenBytes) {
        problem =
            "a token file holds one line of at most " + std::to_string(kMaxTokenBytes) + " bytes";
        return {};
    }
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    for (const char c : token) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            problem = "the token holds a space or a control character";
            return {};
        }
    }
    if (token.empty()) problem = "no token read (one line, not empty)";
    return token;
}

}  // namespace

int runServe(const Options& options, std::FILE* err) {
    if (const Error failure = startPictureLibrary("zqi")) {
        std::fprintf(err, "zqi: %s\n", failure.message.c_str());
        return kFailure;
    }
    std::error_code error;
    const fs::path root = fs::canonical(options.serve.root, error);
    if (error || !fs::is_directory(root, error)) {
        std::fprintf(err, "zqi: serve: %s: %s\n", printableName(options.serve.root).c_str(),
                     error ? error.message().c_str() : "not a folder");
        return kFailure;
    }
    std::string token;
    if (!options.serve.token.empty()) {
        std::string problem;
        token = readToken(options.serve.token, problem);
        if (!problem.empty()) {
            std::fprintf(err, "zqi: serve: %s: %s\n", printableName(options.serve.token).c_str(),
                         problem.c_str());
            return kFailure;
        }
    }
    Server server(options, root, token, err);
    return server.run();
}

}  // namespace bmp2zqi

#endif
