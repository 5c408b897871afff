// The built-in transport's finder: the senders in its groups on this host (from the registry) and on the
// hosts it was given (by asking a sender there for its host's list).

#include <algorithm>
#include <set>

#include "platform/log/NoxLog.h"
#include "platform/ndi/NoxNdiEndpoints.hh"

namespace nox::ndi {

namespace {

// The pause between two passes of run(), so the registry is read again about every 200 ms plus the
// time the pass itself took. Listed hosts are asked on far fewer passes, at most one in each
// kRemoteInterval.
constexpr auto kLocalInterval = std::chrono::milliseconds(200);
constexpr auto kRemoteInterval = std::chrono::seconds(1);
constexpr int kQueryTimeoutMs = 500;
/// Ports tried on a listed host given without one, from the discovery port upward.
constexpr int kDiscoveryPorts = 4;

// Both forms name no address that a receiver could connect to, so localSources() puts loopback in
// their place and remoteSources() the host it asked.
bool isEveryInterface(const std::string &address) {
    return address.empty() || address == "0.0.0.0";
}

std::vector<protocol::SourceEntry> localSources() {
    std::vector<protocol::SourceEntry> out;
    for (const RegistryEntry &e : listLiveEntries())
        out.push_back({fullSourceName(e.name), e.groups,
                       isEveryInterface(e.address) ? "127.0.0.1" : e.address, e.port});
    return out;
}

// Asks the hosts one after another. If each query uses its full timeout, a host given without a
// port costs 4 x 500 ms = 2 s before the next one is tried.
std::vector<protocol::SourceEntry> remoteSources(const std::vector<HostPort> &hosts, int abortFd) {
    std::vector<protocol::SourceEntry> out;
    for (const HostPort &h : hosts) {
        const int tries = h.port ? 1 : kDiscoveryPorts;
        for (int i = 0; i < tries; ++i) {
            const unsigned port = h.port ? h.port : discoveryPort() + static_cast<unsigned>(i);
            // With a discovery port of 65534 the tries are 65534 and 65535, then 65536 stops here;
            // the cast below would turn it into port 0.
            if (port > 65535) break;
            std::vector<protocol::SourceEntry> list;
            if (!querySources(h.host, static_cast<uint16_t>(port), kQueryTimeoutMs, abortFd, list)) continue;
            for (protocol::SourceEntry &e : list) {
                if (isEveryInterface(e.address)) e.address = h.host;
                out.push_back(std::move(e));
            }
            // One answer is enough, even an empty list, because the sender asked reports for its
            // whole host. A further port would only repeat it.
            break;
        }
    }
    return out;
}

/// Local first, then remote; the first of each name wins.
std::vector<protocol::SourceEntry> merge(std::vector<protocol::SourceEntry> local,
                                         const std::vector<protocol::SourceEntry> &remote) {
    std::set<std::string> seen;
    std::vector<protocol::SourceEntry> out;
    const std::vector<protocol::SourceEntry> *lists[] = {&local, &remote};
    for (const std::vector<protocol::SourceEntry> *list : lists)
        for (const protocol::SourceEntry &e : *list)
            if (seen.insert(e.name).second) out.push_back(e);
    return out;
}

}  // namespace

std::vector<protocol::SourceEntry> gatherSources(bool showLocal, const std::vector<HostPort> &hosts,
                                                 int abortFd) {
    return merge(showLocal ? localSources() : std::vector<protocol::SourceEntry>{},
                 remoteSources(hosts, abortFd));
}

// Needs an exact match of the full name and leaves `out` untouched when there is none. Groups are
// not compared, and the listed hosts are queried before the search starts, even for a local name.
bool resolveSource(const std::string &fullName, int abortFd, HostPort &out) {
    const std::vector<HostPort> hosts = parseHostList(environment("GLIMMERPANE_NDI_EXTRA_IPS"));
    for (const protocol::SourceEntry &e : gatherSources(true, hosts, abortFd)) {
        if (e.name == fullName) {
            out.host = e.address;
            out.port = e.port;
            return true;
        }
    }
    return false;
}

Finder *Finder::create(const NDIlib_find_create_t *settings) {
    std::unique_ptr<Finder> f(new Finder);
    f->showLocal_ = settings ? settings->show_local_sources : true;
    f->groups_ = parseGroups(settings && settings->p_groups ? settings->p_groups : "");
    f->hosts_ = parseHostList(settings && settings->p_extra_ips ? settings->p_extra_ips : "");
    for (HostPort &h : parseHostList(environment("GLIMMERPANE_NDI_EXTRA_IPS")))
        f->hosts_.push_back(std::move(h));
    // Reads only the registry, so creation does not wait for listed hosts; their sources arrive
    // with the first pass of run().
    std::vector<Source> sources = f->scan(false);
    {
        nox::Lock lock(f->mutex_);  // not shared yet, but these are the lock's fields
        f->sources_ = std::move(sources);
        if (!f->sources_.empty()) f->generation_ = 1;
    }
    // Started last, because run() reads hosts_, groups_ and showLocal_ without the lock. The raw
    // pointer stays valid since the destructor joins the thread.
    f->thread_ = std::thread([raw = f.get()] { raw->run(); });
    return f.release();
}

Finder::~Finder() {
    {
        // Setting the flag under the lock keeps run() from missing it between its check and its
        // sleep. The lock must be released before the join, as run() needs it to finish.
        nox::Lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    wake_.wake();  // cuts short a query of a listed host
    if (thread_.joinable()) thread_.join();
}

/// The sources in this finder's groups, by name. Asks the listed hosts again when `askHosts` is set, else
/// uses their last answers.
std::vector<Finder::Source> Finder::scan(bool askHosts) {
    // Queried before the lock is taken, so that a slow host doesn't hold up currentSources() or
    // waitForSources().
    std::vector<protocol::SourceEntry> remote =
        askHosts ? remoteSources(hosts_, wake_.fd()) : std::vector<protocol::SourceEntry>{};
    std::vector<protocol::SourceEntry> local =
        showLocal_ ? localSources() : std::vector<protocol::SourceEntry>{};
    std::vector<protocol::SourceEntry> all;
    {
        nox::Lock lock(mutex_);
        // Replaces the whole list, so a host that did not answer this time loses its sources until
        // it answers again.
        if (askHosts) remote_ = std::move(remote);
        all = merge(std::move(local), remote_);
    }
    std::vector<Source> out;
    for (const protocol::SourceEntry &e : all)
        if (groupsIntersect(parseGroups(e.groups), groups_))
            out.push_back({e.name, e.address + ":" + std::to_string(e.port)});
    // A fixed order keeps run() from taking the same sources listed in another order for a change.
    std::sort(out.begin(), out.end(), [](const Source &a, const Source &b) { return a.name < b.name; });
    return out;
}

void Finder::run() {
    auto nextRemote = std::chrono::steady_clock::now();
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const bool askHosts = !hosts_.empty() && now >= nextRemote;
        // Counted from the start of the pass: if the queries take over a second, the very next
        // pass asks again.
        if (askHosts) nextRemote = now + kRemoteInterval;
        std::vector<Source> sources = scan(askHosts);
        nox::Lock lock(mutex_);
        if (sources != sources_) {
            sources_ = std::move(sources);
            ++generation_;
            changed_.notify_all();
        }
        // Releases the lock while it waits. A timeout yields false and starts another pass; only
        // stopping_ ends the loop.
        if (changed_.wait_for(lock.native(), kLocalInterval,
                              [&]() NOX_REQUIRES(mutex_) { return stopping_; }))
            break;
    }
}

const NDIlib_source_t *Finder::currentSources(uint32_t *count) {
    nox::Lock lock(mutex_);
    // The returned pointers refer to this copy, so run() can replace sources_ without breaking
    // them. The copy has to be complete before any c_str() is taken.
    published_ = sources_;
    publishedArray_.clear();
    for (const Source &s : published_) {
        NDIlib_source_t source{};
        source.p_ndi_name = s.name.c_str();
        source.p_url_address = s.address.c_str();
        publishedArray_.push_back(source);
    }
    seenGeneration_ = generation_;
    if (count) *count = static_cast<uint32_t>(publishedArray_.size());
    return publishedArray_.empty() ? nullptr : publishedArray_.data();
}

bool Finder::waitForSources(uint32_t timeoutMs) {
    nox::Lock lock(mutex_);
    changed_.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                      [&]() NOX_REQUIRES(mutex_) { return stopping_ || generation_ != seenGeneration_; });
    // Compares generations instead of using the wait's result, so being woken by stopping_ alone
    // gives false. Several changes count as one: seen 3 and current 5 give true once, then 5 is
    // seen.
    const bool changed = generation_ != seenGeneration_;
    seenGeneration_ = generation_;
    return changed;
}

}  // namespace nox::ndi
