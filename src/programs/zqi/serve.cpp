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
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
// A connection's memory, which holds its request line and headers.
constexpr std::size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kMaxHeaders = 64;
// Uploads held at once, as a multiple of --max-upload: more wait their turn
// as 503s, so that memory stays bounded whatever the clients send.
constexpr std::size_t kUploadsHeld = 4;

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

struct Request;

// One conversion, which every request for the same output waits on.
struct Job {
    std::string key;  // the cache's key; empty for a posted picture
    Options options;
    std::string source;  // a file inside the root, or "-" for the body
    std::string target;  // the output's name, for the C name of c and lvgl --lvgl-c
    std::string body;
    // Under Server::mutex_.
    bool done = false;
    int status = 0;
    std::shared_ptr<const Bytes> bytes;
    std::string reason;
    std::vector<Request*> waiters;
};

// One request on one connection, from its first line to its answer.
struct Request {
    MHD_Connection* connection = nullptr;
    Clock::time_point start = Clock::now();
    Clock::time_point deadline;
    std::string method;
    std::string target;  // as sent, for the log
    std::string body;
    std::size_t reserved = 0;  // of the uploads' budget
    bool tooLarge = false;
    bool busy = false;  // an upload refused for now: its body is read and dropped
    std::shared_ptr<Job> job;
    std::string etag;
    bool timedOut = false;  // under Server::mutex_
    int status = 0;
    std::size_t bytes = 0;
    const char* how = "";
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
    static void completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code);
    static std::size_t keepEscaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

    MHD_Result begin(MHD_Connection* connection, const char* url, const char* method,
                     Request*& request);
    MHD_Result answer(Request& request);
    MHD_Result answerJob(Request& request);
    MHD_Result answerGet(Request& request, const Options& options, const AskedPath& asked);
    MHD_Result waitFor(Request& request, std::shared_ptr<Job> job, bool cached);
    MHD_Result reply(Request& request, int status, std::shared_ptr<const Bytes> bytes,
                     std::string_view type, const char* how);
    MHD_Result refuse(Request& request, int status, const std::string& reason);
    std::string header(MHD_Connection* connection, const char* name) const;

    void work();
    void watch();
    void convert(Job& job);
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

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::shared_ptr<Job> > queue_;
    std::list<std::shared_ptr<Job> > pending_;  // queued or converting
    std::unordered_map<std::string, std::shared_ptr<Job> > converting_;
    std::size_t uploadsHeld_ = 0;
    std::size_t open_ = 0;  // requests begun and not yet completed
    std::condition_variable idle_;
    std::condition_variable tick_;  // the watcher's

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

MHD_Result Server::access(void* self, MHD_Connection* connection, const char* url,
                          const char* method, const char*, const char* upload,
                          std::size_t* uploadSize, void** state) {
    Server& server = *static_cast<Server*>(self);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) {
        const MHD_Result result = server.begin(connection, url, method, request);
        *state = request;
        return result;
    }
    if (*uploadSize != 0) {
        // Past the limit the rest is read and dropped, and 413 follows.
        if (!request->tooLarge && !request->busy && request->method == "POST") {
            if (request->body.size() + *uploadSize > server.maxUpload_) {
                request->tooLarge = true;
                std::string().swap(request->body);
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

MHD_Result Server::begin(MHD_Connection* connection, const char* url, const char* method,
                         Request*& request) {
    request = new Request;
    request->connection = connection;
    request->deadline = request->start + std::chrono::seconds(options_.serve.timeout);
    request->method = method;
    request->target = url;
    QueryPairs query;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* pairs, MHD_ValueKind, const char* key, const char* value) {
            static_cast<QueryPairs*>(pairs)->emplace_back(key, value != nullptr ? value : "");
            return MHD_YES;
        },
        &query);
    for (std::size_t i = 0; i < query.size(); ++i)
        request->target += (i == 0 ? "?" : "&") + query[i].first + "=" + query[i].second;
    {
        const std::lock_guard lock(mutex_);
        ++open_;
    }
    if (request->method != "POST") return MHD_YES;
    // An upload too large, or one more than memory allows now, is refused
    // before its body is read.
    std::int64_t length = -1;
    const std::string declared = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!declared.empty() && !parseNumber(declared, length))
        return refuse(*request, 400, "Content-Length is not a number");
    if (length > static_cast<std::int64_t>(maxUpload_)) {
        return refuse(*request, 413,
                      "the body is larger than --max-upload " +
                          std::to_string(options_.serve.maxUploadMb) + " MB");
    }
    const std::size_t need = length >= 0 ? static_cast<std::size_t>(length) : maxUpload_;
    {
        const std::lock_guard lock(mutex_);
        if (uploadsHeld_ + need > uploadBudget_) {
            request->reserved = 0;
        } else {
            uploadsHeld_ += need;
            request->reserved = need;
        }
    }
    if (request->reserved == 0 && need > 0) {
        // A client that waits for 100 Continue is told before it sends; one
        // that sends at once is told once its body is read (and dropped),
        // since it would not read an answer given while it sends.
        const std::string expect = header(connection, MHD_HTTP_HEADER_EXPECT);
        if (expect.size() == 12 && ::strncasecmp(expect.c_str(), "100-continue", 12) == 0)
            return refuse(*request, 503, "too many uploads at once; try again");
        request->busy = true;
    }
    // Grown once, not by doubling past what was declared.
    if (length > 0 && !request->busy) request->body.reserve(static_cast<std::size_t>(length));
    return MHD_YES;
}

MHD_Result Server::refuse(Request& request, int status, const std::string& reason) {
    auto text = std::make_shared<Bytes>(reason.begin(), reason.end());
    text->push_back('\n');
    return reply(request, status, std::move(text), "text/plain; charset=utf-8", "refused");
}

MHD_Result Server::reply(Request& request, int status, std::shared_ptr<const Bytes> bytes,
                         std::string_view type, const char* how) {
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
    if (!request.etag.empty() && (status == 200 || status == 304)) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, request.etag.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL,
                                options_.serve.cacheControl.c_str());
    }
    if (status == 503) MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    if (status == 401)
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    if (status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
    request.status = status;
    request.bytes = (*held)->size();
    request.how = how;
    const MHD_Result result =
        MHD_queue_response(request.connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result Server::answer(Request& request) {
    MHD_Connection* connection = request.connection;
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        return refuse(request, 405, "only GET, HEAD and POST are served");
    if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
        static_cast<int>(kMaxHeaders)) {
        return refuse(request, 431, "more than " + std::to_string(kMaxHeaders) + " headers");
    }
    if (!token_.empty()) {
        const std::string given = header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        const std::string wanted = "Bearer " + token_;
        // Compared in full whatever differs, so that time tells nothing.
        unsigned char differs = given.size() != wanted.size() ? 1 : 0;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            differs |= static_cast<unsigned char>(wanted[i] ^ (i < given.size() ? given[i] : 0));
        if (differs != 0) return refuse(request, 401, "this server wants Authorization: Bearer");
    }
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/health" && request.method != "POST") {
        static const auto kOk = std::make_shared<const Bytes>(Bytes{'o', 'k', '\n'});
        return reply(request, 200, kOk, "text/plain; charset=utf-8", "health");
    }
    Options options = options_;
    QueryPairs query;
    const std::size_t mark = request.target.find('?');
    if (mark != std::string::npos)
        query = splitQuery(std::string_view(request.target).substr(mark + 1));
    if (request.method == "POST") {
        if (path != "/convert") return refuse(request, 404, "POST goes to /convert");
        if (request.busy) return refuse(request, 503, "too many uploads at once; try again");
        if (request.tooLarge) {
            return refuse(request, 413,
                          "the body is larger than --max-upload " +
                              std::to_string(options_.serve.maxUploadMb) + " MB");
        }
        if (const Refusal refused = applyQuery(query, options))
            return refuse(request, refused.status, refused.reason);
        const std::span<const std::uint8_t> head(
            reinterpret_cast<const std::uint8_t*>(request.body.data()),
            std::min<std::size_t>(request.body.size(), 16));
        if (recogniseFormat(head) == FileFormat::kUnknown)
            return refuse(request, 415, "the body is no picture that zqi reads");
        auto job = std::make_shared<Job>();
        job->options = options;
        job->source = "-";
        job->target = "image" + std::string(extensionOf(options));
        job->body = std::move(request.body);
        return waitFor(request, std::move(job), false);
    }
    AskedPath asked;
    if (const Refusal refused = readPath(path, asked))
        return refuse(request, refused.status, refused.reason);
    if (!formatOfExtension(asked.extension, options))
        return refuse(request, 404, "no format is served as " + printableName(asked.extension));
    if (const Refusal refused = applyQuery(query, options))
        return refuse(request, refused.status, refused.reason);
    if (extensionOf(options) != asked.extension) {
        return refuse(request, 400,
                      "format " + std::string(formatInfo(options.format).name) + " is served as " +
                          std::string(extensionOf(options)) + ", not " + asked.extension);
    }
    return answerGet(request, options, asked);
}

MHD_Result Server::answerGet(Request& request, const Options& options, const AskedPath& asked) {
    // The first picture of the stem, by the documented order, whose real
    // place is inside the root and not hidden.
    fs::path source;
    struct stat status {};
    for (const std::string_view extension : sourceExtensions()) {
        const fs::path candidate = root_ / (asked.stem + std::string(extension));
        if (::stat(candidate.c_str(), &status) != 0) continue;
        std::error_code error;
        const fs::path real = fs::canonical(candidate, error);
        if (error) continue;
        if (outsideOrHidden(real.lexically_relative(root_).string()) ||
            ::stat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        source = real;
        break;
    }
    if (source.empty()) return refuse(request, 404, "no picture by that name");
    // The name asked for makes the C name of c, c-frame and lvgl --lvgl-c.
    const std::string target = fs::path(asked.stem).filename().string() + asked.extension;
    const std::string key = target + "\n" + std::string(ZQI_VERSION) + "\n" + source.string() +
                            "\n" + std::to_string(status.st_dev) + ":" +
                            std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
                            ":" + std::to_string(status.st_mtim.tv_sec) + "." +
                            std::to_string(status.st_mtim.tv_nsec) + "\n" + optionKey(options);
    request.etag = "\"" + hashHex(key) + "\"";
    const std::string ifNoneMatch = header(request.connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (!ifNoneMatch.empty() && matches(ifNoneMatch, request.etag))
        return reply(request, 304, std::make_shared<const Bytes>(), contentType(options), "304");
    if (std::shared_ptr<const Bytes> bytes = recall(key))
        return reply(request, 200, std::move(bytes), contentType(options), "cached");
    // What is not a picture is told before a worker is spent on it.
    {
        std::ifstream file(source, std::ios::binary);
        char head[16] = {};
        file.read(head, sizeof head);
        const auto got = static_cast<std::size_t>(file.gcount());
        if (recogniseFormat({reinterpret_cast<const std::uint8_t*>(head), got}) ==
            FileFormat::kUnknown) {
            return refuse(request, 415, "the file is no picture that zqi reads");
        }
    }
    auto job = std::make_shared<Job>();
    job->key = key;
    job->options = options;
    job->source = source.string();
    job->target = target;
    return waitFor(request, std::move(job), true);
}

MHD_Result Server::waitFor(Request& request, std::shared_ptr<Job> job, bool cached) {
    {
        const std::lock_guard lock(mutex_);
        // A hundred panels asking for one picture wait on one conversion.
        const auto same = cached ? converting_.find(job->key) : converting_.end();
        const bool full = queue_.size() >= static_cast<std::size_t>(options_.serve.queue);
        if (same != converting_.end()) {
            job = same->second;
        } else if (!full && !stopping_) {
            queue_.push_back(job);
            pending_.push_back(job);
            if (cached) converting_[job->key] = job;
            wake_.notify_one();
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
    return refuse(request, 503, "the conversion queue is full; try again");
}

MHD_Result Server::answerJob(Request& request) {
    std::shared_ptr<Job> job = request.job;
    bool timedOut = false;
    {
        const std::lock_guard lock(mutex_);
        timedOut = request.timedOut;
    }
    if (timedOut) {
        return refuse(request, 503,
                      "the conversion took longer than --timeout " +
                          std::to_string(options_.serve.timeout) + " s; try again");
    }
    if (job->status != 200) return refuse(request, job->status, job->reason);
    return reply(request, 200, job->bytes, contentType(job->options), "converted");
}

void Server::convert(Job& job) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* err = ::open_memstream(&text, &length);
    std::FILE* in = job.body.empty() ? nullptr : ::fmemopen(job.body.data(), job.body.size(), "rb");
    auto bytes = std::make_shared<Bytes>();
    bool done = false;
    std::string reason;
    if (err == nullptr || (job.source == "-" && in == nullptr)) {
        reason = "out of memory";
    } else {
        try {
            done = makeOutputBytes(job.options, job.source, job.target, in, err, *bytes);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        }
    }
    if (in != nullptr) std::fclose(in);
    if (err != nullptr) std::fclose(err);
    if (text != nullptr) {
        // encode's line, "zqi: NAME: REASON", without the server's file name.
        reason = std::string(text, length);
        const std::string prefix = "zqi: " + shownName(job.source, false) + ": ";
        if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
        reason = reason.substr(0, reason.find('\n'));
        std::free(text);
    }
    std::string().swap(job.body);
    const std::lock_guard lock(mutex_);
    job.done = true;
    job.status = done ? 200 : 422;
    job.bytes = std::move(bytes);
    job.reason = done ? "" : reason.empty() ? "the picture cannot be converted" : reason;
}

void Server::work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
            // Nobody waits any more: every request for it has timed out.
            if (job->waiters.empty()) {
                job->done = true;
                job->status = 503;
                converting_.erase(job->key);
                pending_.remove(job);
                continue;
            }
        }
        convert(*job);
        std::vector<Request*> waiters;
        {
            const std::lock_guard lock(mutex_);
            if (!job->key.empty()) {
                if (job->status == 200) remember(job->key, job->bytes);
                converting_.erase(job->key);
            }
            pending_.remove(job);
            waiters.swap(job->waiters);
        }
        for (Request* waiter : waiters) MHD_resume_connection(waiter->connection);
    }
}

// Answers with 503 the requests whose conversion has not come in time.
void Server::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_ || !pending_.empty()) {
        tick_.wait_for(lock, std::chrono::milliseconds(100));
        const Clock::time_point now = Clock::now();
        std::vector<Request*> late;
        for (const std::shared_ptr<Job>& job : pending_) {
            std::erase_if(job->waiters, [&](Request* waiter) {
                if (waiter->deadline > now) return false;
                waiter->timedOut = true;
                late.push_back(waiter);
                return true;
            });
        }
        lock.unlock();
        for (Request* waiter : late) MHD_resume_connection(waiter->connection);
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

void Server::completed(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    Server& server = *static_cast<Server*>(self);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) return;
    *state = nullptr;
    if (request->status != 0) server.log(*request);
    {
        const std::lock_guard lock(server.mutex_);
        server.uploadsHeld_ -= request->reserved;
        --server.open_;
        if (server.open_ == 0) server.idle_.notify_all();
    }
    delete request;
}

void Server::log(const Request& request) {
    if (options_.quiet) return;
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - request.start).count();
    std::string address = "-";
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        info != nullptr && info->client_addr != nullptr) {
        char text[INET6_ADDRSTRLEN] = "-";
        const sockaddr* from = info->client_addr;
        if (from->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(from)->sin_addr, text,
                        sizeof text);
        else if (from->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr, text,
                        sizeof text);
        address = text;
    }
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f ms", ms);
    const std::string line = address + " \"" + printableName(request.method) + " " +
                             printableName(request.target) + "\" " +
                             std::to_string(request.status) + " " + std::to_string(request.bytes) +
                             " " + request.how + " " + timing + "\n";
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
    // A thousand idle clients need more descriptors than the usual 1024.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = serve.jobs > 0 ? static_cast<unsigned>(serve.jobs) : cores;
    // SIGINT and SIGTERM are waited for here: every thread started below
    // inherits them blocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC |
            family,
        static_cast<std::uint16_t>(serve.port), nullptr, nullptr, &Server::access, this,
        MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, std::max(2u, cores),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(serve.maxConnections),
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_UNESCAPE_CALLBACK, &Server::keepEscaped, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &Server::completed, this, MHD_OPTION_END);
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
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back(&Server::work, this);
    std::thread watcher(&Server::watch, this);

    int signal = 0;
    ::sigwait(&stop, &signal);
    // New connections are refused; the requests under way are answered.
    const MHD_socket listener = MHD_quiesce_daemon(daemon_);
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    tick_.notify_all();
    for (std::thread& worker : workers) worker.join();
    watcher.join();
    {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(kIdleSeconds), [&] { return open_ == 0; });
    }
    MHD_stop_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
    if (!options_.quiet) std::fprintf(err_, "zqi: stopped by %s\n", ::strsignal(signal));
    return kSuccess;
}

}  // namespace

int runServe(const Options& options, std::FILE* err) {
    std::error_code error;
    const fs::path root = fs::canonical(options.serve.root, error);
    if (error || !fs::is_directory(root, error)) {
        std::fprintf(err, "zqi: serve: %s: %s\n", printableName(options.serve.root).c_str(),
                     error ? error.message().c_str() : "not a folder");
        return kFailure;
    }
    std::string token;
    if (!options.serve.token.empty()) {
        std::ifstream file(options.serve.token);
        std::getline(file, token);
        while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
            token.pop_back();
        if (token.empty()) {
            std::fprintf(err, "zqi: serve: %s: no token read (one line, not empty)\n",
                         printableName(options.serve.token).c_str());
            return kFailure;
        }
    }
    Server server(options, root, token, err);
    return server.run();
}

}  // namespace bmp2zqi

#endif
