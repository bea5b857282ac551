/*
 * Runs a cpp-httplib server on a background thread and answers every GET from a per-path table or
 * from the fallback. Each request is recorded and its answer copied under the mutex, then served
 * outside it. The answer is either a redirect or a streamed body whose provider can drop the
 * connection at the cut or hold it at the stall. A held provider waits until the destructor sets
 * stopped. The destructor wakes stalled providers before stopping the server, so the join does not
 * sit out the 30-second wait.
 */
#include "sim_cal_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

struct SimCalServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<std::string, SimHttpAnswer> answers;
    SimHttpAnswer fallback;
    std::vector<SimHttpRequest> requests;

    void Handle(const httplib::Request& request, httplib::Response& response)
    {
        SimHttpAnswer answer;
        {
            const std::lock_guard lock(mutex);
            // Headers that are absent are recorded as empty strings.
            requests.push_back({request.method, request.path, request.get_header_value("User-Agent"),
                                request.get_header_value("Cache-Control"), request.get_header_value("Pragma")});
            const auto found = answers.find(request.path);
            // The answer is copied, so a later Serve or ServeByDefault cannot change a response
            // already under way.
            answer = found != answers.end() ? found->second : fallback;
        }
        if (!answer.redirectTo.empty()) {
            response.set_redirect(answer.redirectTo);
            return;
        }
        response.status = answer.status;
        // The body is shared, so the provider lambda, which the server may call several times,
        // still owns it after Handle returns.
        auto body = std::make_shared<std::vector<uint8_t>>(std::move(answer.body));
        const long cut = answer.cutAfter;
        const long stall = answer.stallAfter;
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [this, body, cut, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Each call sends at most 16384 bytes. Example: with a 40000-byte body and offset
                // 32768, end is 40000.
                std::size_t end = std::min(body->size(), offset + std::min<std::size_t>(length, 16384));
                // Once the stall point is reached, the provider waits for the destructor's signal
                // or 30 seconds, then aborts the response.
                if (stall >= 0 && offset >= static_cast<std::size_t>(stall)) {
                    std::unique_lock lock(mutex);
                    stopping.wait_for(lock, std::chrono::seconds(30), [this] { return stopped; });
                    return false;
                }
                if (stall >= 0) {
                    // Chunks before the stall stop exactly at it, so a later call starts at the
                    // stall offset.
                    end = std::min(end, static_cast<std::size_t>(stall));
                }
                // Returning false aborts the response, so the client receives fewer bytes than
                // Content-Length announced.
                if (cut >= 0 && offset >= static_cast<std::size_t>(cut)) {
                    return false;
                }
                if (cut >= 0) {
                    end = std::min(end, static_cast<std::size_t>(cut));
                }
                return sink.write(reinterpret_cast<const char*>(body->data() + offset), end - offset);
            });
    }
};

SimCalServer::SimCalServer() : m_impl(std::make_unique<Impl>())
{
    m_impl->fallback.status = 404;
    // The default answer is a 404 whose body is over 100000 bytes.
    const std::string page = "<html><body>" + std::string(100000, 'x') + "</body></html>";
    m_impl->fallback.body.assign(page.begin(), page.end());
    m_impl->server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        m_impl->Handle(request, response);
    });
    // The port chosen at bind time is kept for BaseUrl.
    m_impl->port = m_impl->server.bind_to_any_port("127.0.0.1");
    m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
    // A stop that comes before the listening loop runs is lost and the join would wait forever:
    // the server is in use only once it listens.
    for (int waited = 0; !m_impl->server.is_running() && waited < 5000; ++waited) {
        // The loop runs at most 5000 polls of 1 ms, so the constructor returns after about five
        // seconds at the latest even if the server never runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SimCalServer::~SimCalServer()
{
    {
        const std::lock_guard lock(m_impl->mutex);
        // stopped is set under the mutex before the notify, so a provider that checks it cannot
        // miss the wake-up.
        m_impl->stopped = true;
    }
    m_impl->stopping.notify_all();
    // This comes after the wake-up, so stalled responses end and the listening thread can finish
    // for the join.
    m_impl->server.stop();
    m_impl->thread.join();
}

std::string SimCalServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

void SimCalServer::Serve(const std::string& path, SimHttpAnswer answer)
{
    const std::lock_guard lock(m_impl->mutex);
    m_impl->answers[path] = std::move(answer);
}

void SimCalServer::ServeByDefault(SimHttpAnswer answer)
{
    const std::lock_guard lock(m_impl->mutex);
    m_impl->fallback = std::move(answer);
}

std::vector<SimHttpRequest> SimCalServer::Requests() const
{
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

void SimCalServer::ClearRequests()
{
    const std::lock_guard lock(m_impl->mutex);
    m_impl->requests.clear();
}
