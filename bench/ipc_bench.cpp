// One XPC call carrying a full snapshot (200 activity events and 30 apps, about 200 KB on
// the wire) against a raw Unix-socket echo of the same bytes. Everything runs in this
// process: the service on its own threads, the caller on the benchmark's thread.
//
//   RawEcho            the encoded request frame written to a Unix socket and read back whole
//   Call/echo          "echo" with the snapshot as argument; the reply is the snapshot again
//                      (the same bytes both ways as RawEcho)
//   Call/fetch         no argument; the reply is the snapshot (the shape of a snapshot fetch)
//   Call/opaque        the same frame bytes as one data value, both ways: what the
//                      connection itself adds to the raw echo
//   EchoVersusRaw,     the goals: an echo call within 2x the raw echo, a fetch within 1.5x,
//   FetchVersusRaw     each the median of rounds run against the raw echo in the same run;
//                      a line per goal says PASS or FAIL
//   Encode, Decode     the value codec alone, for the breakdown
//   Walk               a plain checking walk for reference: every tag and length of the
//                      frame checked against what remains, byte by byte, no value built
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/xpc/XPC.hpp"
#include "platform/xpc/XPCWire.hpp"
#include "bench/RawSocketEcho.hpp"

using namespace quorrin;

// Every allocation of the process, counted.
namespace {
std::atomic<std::uint64_t> gAllocations{0};
std::uint64_t allocationCount() { return gAllocations.load(std::memory_order_relaxed); }
}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

PlistValue activity(int i) {
    const std::string n = std::to_string(i);
    PlistValue::Dictionary e;
    e["timestamp"] = 1760000000.0 + i * 0.5;
    e["appName"] = "Claude Code";
    e["appIconSymbol"] = "terminal.fill";
    e["bundleIdentifier"] = "com.anthropic.claude-code";
    e["kindRaw"] = "Écriture fichier";
    e["severityRaw"] = i % 7 == 0 ? "critical" : "warning";
    e["target"] = "~/Documents/Projets/client-" + n + "/configuration/secrets/credentials-production.json";
    e["details"] = "Écriture dans la zone sensible « Documents clients » par un outil IA (processus node, pid " +
                   n + ") : fichier modifié puis renommé, accès répété trois fois en moins d'une minute";
    e["id"] = std::to_string(1760000000 + i) + ".5|com.anthropic.claude-code|Écriture fichier";
    e["zone"] = "Documents clients";
    e["pid"] = 4000 + i;
    e["project"] = "/Users/camille/Documents/Projets/client-" + n;
    return e;
}

PlistValue app(int i) {
    const std::string n = std::to_string(i);
    PlistValue::Dictionary a;
    a["name"] = "Assistant " + n;
    a["bundleIdentifier"] = "com.example.assistant" + n;
    a["path"] = "/Applications/Assistant " + n + ".app";
    a["version"] = "2.4." + n;
    a["kindRaw"] = "Application";
    a["categoryRaw"] = "Assistant de code";
    a["defaultRiskLevelRaw"] = "Élevé";
    a["isRunning"] = i % 2 == 0;
    a["lastSeen"] = PlistDate{1760000000.0 + i};
    PlistValue::Array servers, grants, extensions;
    for (int j = 0; j < 6; ++j) {
        PlistValue::Dictionary m;
        m["name"] = "server-" + std::to_string(j);
        m["command"] = "/usr/local/bin/npx";
        m["args"] = PlistValue::Array{"-y", "@modelcontextprotocol/server-filesystem", "/Users/camille/Documents"};
        m["transportRaw"] = "stdio";
        m["configPath"] = "/Users/camille/Library/Application Support/Claude/claude_desktop_config.json";
        servers.push_back(std::move(m));
    }
    for (int j = 0; j < 5; ++j) {
        PlistValue::Dictionary t;
        t["service"] = "kTCCServiceSystemPolicyDocumentsFolder";
        t["allowed"] = true;
        t["lastModified"] = 1760000000.0 + j;
        grants.push_back(std::move(t));
    }
    for (int j = 0; j < 2; ++j) {
        PlistValue::Dictionary x;
        x["identifier"] = "abcdefghijklmnopabcdefghijklmnop";
        x["name"] = "Assistant IA pour le navigateur";
        x["browser"] = "Google Chrome";
        x["permissions"] = PlistValue::Array{"tabs", "storage", "<all_urls>"};
        extensions.push_back(std::move(x));
    }
    a["mcpServers"] = std::move(servers);
    a["tccGrants"] = std::move(grants);
    a["browserExtensions"] = std::move(extensions);
    return a;
}

const PlistValue& snapshot() {
    static const PlistValue s = [] {
        PlistValue::Array events, apps;
        for (int i = 0; i < 200; ++i) events.push_back(activity(i));
        for (int i = 0; i < 30; ++i) apps.push_back(app(i));
        PlistValue::Dictionary d;
        d["events"] = std::move(events);
        d["apps"] = std::move(apps);
        d["scanDate"] = PlistDate{1760000000.0};
        return PlistValue(std::move(d));
    }();
    return s;
}

const std::string& requestFrame() {
    static const std::string f = *xpc::wire::encodeRequest(1, "echo", {snapshot()});
    return f;
}

class Service final : public xpc::ExportedObject {
public:
    void handle(const std::string& selector, const PlistValue::Array& args, xpc::Reply reply) override {
        if (selector == "fetch")
            reply(snapshot());
        else
            reply(args.front());
    }
    // Arguments read where they arrived; an echo sends the received value back as it came.
    void handleView(const std::string& selector, const xpc::wire::ValueView& args, xpc::Reply reply) override {
        if (selector == "fetch")
            reply(snapshot());
        else if (args.size() > 0)
            reply(*args.begin());
        else
            reply(PlistValue());
    }
};

// A service and one connection to it, for the whole run.
struct Fixture {
    std::string folder;
    std::shared_ptr<xpc::Listener> listener;
    std::shared_ptr<xpc::Connection> connection;

    Fixture() {
        char pattern[] = "/tmp/qipc-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("QUORRIN_XPC_USER_DIR", folder.c_str(), 1);
        listener = xpc::Listener::create("fr.quorrin.bench");
        listener->setDelegate([](std::shared_ptr<xpc::Connection> c) {
            c->setExportedObject(std::make_shared<Service>());
            c->resume();
            return true;
        });
        if (!listener->resume()) std::abort();
        connection = xpc::Connection::create("fr.quorrin.bench");
        connection->resume();
    }
    ~Fixture() {
        connection->invalidate();
        listener->invalidate();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Where the caller waits for its reply: kept for the whole run, so that the reader can
    // wake the caller after letting go of the lock (a caller woken while the lock is still
    // held would sleep again on it). One call at a time.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        done = false;
    }

    // One call, waited for.
    PlistValue call(const std::string& selector, PlistValue::Array args) {
        PlistValue result;
        connection->send(
            selector, std::move(args),
            [&](PlistValue&& v) {
                result = std::move(v);
                finish();
            },
            [&](xpc::CallError) { std::abort(); });
        wait();
        return result;
    }

    // One call whose reply is read in place: the caller looks at what a snapshot reader
    // looks at first (the number of events and apps) and builds nothing.
    std::size_t callReadingInPlace(const std::string& selector, const PlistValue::Array& args) {
        std::size_t result = 0;
        connection->sendExpectingView(
            selector, args,
            [&](const xpc::wire::ValueView& v) {
                const auto events = v.find("events");
                const auto apps = v.find("apps");
                result = (events ? events->size() : 0) + (apps ? apps->size() : 0);
                finish();
            },
            [&](xpc::CallError) { std::abort(); });
        wait();
        return result;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void setBytes(benchmark::State& state) {
    state.counters["frame_bytes"] = static_cast<double>(requestFrame().size());
}

void BM_RawEcho(benchmark::State& state) {
    bench::RawSocketEcho raw(requestFrame());
    for (auto _ : state) raw.roundTrip();
    setBytes(state);
}
BENCHMARK(BM_RawEcho)->UseRealTime();

// The caller keeps its snapshot and sends it: the arguments are encoded where they are.
const PlistValue::Array& echoArguments() {
    static const PlistValue::Array args{snapshot()};
    return args;
}

void BM_Call_echo(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto n = f.callReadingInPlace("echo", echoArguments());
        benchmark::DoNotOptimize(n);
    }
    setBytes(state);
}
BENCHMARK(BM_Call_echo)->UseRealTime();

void BM_Call_fetch(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto n = f.callReadingInPlace("fetch", {});
        benchmark::DoNotOptimize(n);
    }
    setBytes(state);
}
BENCHMARK(BM_Call_fetch)->UseRealTime();

// Allocations per iteration since `before`, by every thread of the process.
void setAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_call"] =
        static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations());
}

// The same two calls with the reply built into a full value tree for the caller (what a
// caller that keeps the value pays).
void BM_Call_echo_built(benchmark::State& state) {
    auto& f = fixture();
    const auto before = allocationCount();
    for (auto _ : state) {
        PlistValue reply = f.call("echo", echoArguments());
        benchmark::DoNotOptimize(reply);
    }
    setAllocations(state, before);
    setBytes(state);
}
BENCHMARK(BM_Call_echo_built)->UseRealTime();

void BM_Call_fetch_built(benchmark::State& state) {
    auto& f = fixture();
    const auto before = allocationCount();
    for (auto _ : state) {
        PlistValue reply = f.call("fetch", {});
        benchmark::DoNotOptimize(reply);
    }
    setAllocations(state, before);
    setBytes(state);
}
BENCHMARK(BM_Call_fetch_built)->UseRealTime();

void BM_Call_opaque(benchmark::State& state) {
    auto& f = fixture();
    // The bytes of the snapshot frame carried as one data value: same size on the wire.
    const PlistValue bytes(PlistValue::Data(requestFrame().begin(), requestFrame().end()));
    for (auto _ : state) {
        PlistValue reply = f.call("echo", {bytes});
        benchmark::DoNotOptimize(reply);
    }
    setBytes(state);
}
BENCHMARK(BM_Call_opaque)->UseRealTime();

// The call against its anchor, the raw echo of the same 188 KB frame, in the same run: each
// benchmark iteration is one round of kPairs calls in a row and kPairs echoes in a row (which
// goes first alternates from round to round, so that neither always finds the caches the other
// left). A round's ratio is its calls' time over its echoes'; the median of the rounds is
// compared with the goal and printed as a verdict. A machine busy with other work slows some
// rounds of either side: the median leaves those out.
struct Goal {
    const char* name;
    std::optional<double> ratio;  // none: shown for the breakdown only
};

void versusRaw(benchmark::State& state, Goal goal, const std::string& selector, const PlistValue::Array& args,
               const std::string& rawFrame = requestFrame()) {
    constexpr int kPairs = 20;
    auto& f = fixture();
    bench::RawSocketEcho raw(rawFrame);
    using Clock = std::chrono::steady_clock;
    const auto calls = [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) benchmark::DoNotOptimize(f.callReadingInPlace(selector, args));
        return Clock::now() - t0;
    };
    const auto echoes = [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) raw.roundTrip();
        return Clock::now() - t0;
    };
    std::vector<double> ratios;
    Clock::duration call{}, echo{};
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const bool callsFirst = ratios.size() % 2 == 0;
        Clock::duration c{}, e{};
        if (!callsFirst) e = echoes();
        const auto before = allocationCount();
        c = calls();
        allocations += allocationCount() - before;
        if (callsFirst) e = echoes();
        ratios.push_back(std::chrono::duration<double>(c) / std::chrono::duration<double>(e));
        call += c;
        echo += e;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    const auto n = static_cast<double>(state.iterations()) * kPairs;
    const auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
    state.counters["call_us"] = us(call);
    state.counters["raw_us"] = us(echo);
    state.counters["ratio"] = median;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / n;
    std::printf("%s: median ratio %.2f over %zu rounds (from %.2f to %.2f)", goal.name, median, ratios.size(),
                ratios.front(), ratios.back());
    if (goal.ratio) {
        state.counters["goal"] = *goal.ratio;
        state.counters["pass"] = median <= *goal.ratio;
        std::printf(", goal %.2f: %s", *goal.ratio, median <= *goal.ratio ? "PASS" : "FAIL");
    }
    std::printf("\n");
}

constexpr int kRounds = 15;

void BM_EchoVersusRaw(benchmark::State& state) { versusRaw(state, {"echo of the snapshot", 2.0}, "echo", echoArguments()); }
BENCHMARK(BM_EchoVersusRaw)->UseRealTime()->Iterations(kRounds);

void BM_FetchVersusRaw(benchmark::State& state) { versusRaw(state, {"fetch of the snapshot", 1.5}, "fetch", {}); }
BENCHMARK(BM_FetchVersusRaw)->UseRealTime()->Iterations(kRounds);

// What every call costs whatever its size (threads, peer checks, queue), against a raw echo
// of the same small frame. No goal: it shows the fixed part of the ratios above.
void BM_SmallEchoVersusRaw(benchmark::State& state) {
    static const PlistValue::Array small{PlistValue(std::int64_t{1})};
    versusRaw(state, {"small call", std::nullopt}, "echo", small,
              *xpc::wire::encodeRequest(1, "echo", small));
}
BENCHMARK(BM_SmallEchoVersusRaw)->UseRealTime()->Iterations(kRounds * 10);

// As a connection encodes: into its reused send buffer.
void BM_Encode(benchmark::State& state) {
    std::string frame;
    for (auto _ : state) {
        auto encoded = xpc::wire::encodeReply(frame, 1, snapshot());
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(frame.data());
    }
    setBytes(state);
}
BENCHMARK(BM_Encode);

// As a connection decodes: into a message whose storage is reused.
void BM_DecodeInPlace(benchmark::State& state) {
    const std::string frame = *xpc::wire::encodeReply(1, snapshot());
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4, frame.size() - 4);
    xpc::wire::DecodedMessage message;
    for (auto _ : state) {
        auto decoded = xpc::wire::DecodedMessage::decodeInto(message, body);
        benchmark::DoNotOptimize(decoded);
    }
    setBytes(state);
}
BENCHMARK(BM_DecodeInPlace);

// Decoded and built into a full value tree, as a caller that keeps the value has it.
void BM_Decode(benchmark::State& state) {
    const std::string frame = *xpc::wire::encodeReply(1, snapshot());
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4, frame.size() - 4);
    xpc::wire::DecodedMessage message;
    for (auto _ : state) {
        if (!xpc::wire::DecodedMessage::decodeInto(message, body)) std::abort();
        PlistValue value = message.value().toValue();
        benchmark::DoNotOptimize(value);
    }
    setBytes(state);
}
BENCHMARK(BM_Decode);

// Walks one value of the wire form, checking each length against the bytes that remain.
// Mirrors the decoder's checks without building anything.
struct Walker {
    const std::uint8_t* p;
    const std::uint8_t* end;

    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end) return false;
            const std::uint8_t b = *p++;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(end - p)) return false;
        p += n;
        return true;
    }
    bool value(int depth) {
        if (p == end || depth > xpc::wire::kMaxDepth) return false;
        std::uint64_t n = 0;
        switch (*p++) {
        case 1:  // dictionary
            if (!varint(n)) return false;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t key;
                if (!varint(key) || !skip(key) || !value(depth + 1)) return false;
            }
            return true;
        case 2:  // array
            if (!varint(n)) return false;
            for (std::uint64_t i = 0; i < n; ++i)
                if (!value(depth + 1)) return false;
            return true;
        case 3:  // string
        case 9:  // data
            return varint(n) && skip(n);
        case 4:  // integers
        case 5: return varint(n);
        case 6:  // real, date
        case 10: return skip(8);
        case 7:  // booleans
        case 8: return true;
        default: return false;
        }
    }
};

void BM_Walk(benchmark::State& state) {
    const std::string frame = *xpc::wire::encodeReply(1, snapshot());
    // Header, message kind and a one-byte call id come before the value.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(frame.data()) + xpc::wire::kFrameHeaderSize + 2;
    const auto* end = reinterpret_cast<const std::uint8_t*>(frame.data()) + frame.size();
    for (auto _ : state) {
        Walker w{begin, end};
        if (!w.value(0) || w.p != end) std::abort();
        benchmark::DoNotOptimize(w.p);
    }
    setBytes(state);
}
BENCHMARK(BM_Walk);

void BM_Copy(benchmark::State& state) {
    for (auto _ : state) {
        PlistValue copy = snapshot();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Copy);

}  // namespace

BENCHMARK_MAIN();
