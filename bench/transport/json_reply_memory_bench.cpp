// Peak memory of the largest JSON reply the request queue accepts, as the
// queue turns it into a TQAPIResponse (the body kept, the document parsed).
// Run by bench/json_reply_memory.sh.
//
//   json_reply_memory_bench SHAPE
//       SHAPE: small (a 1 KiB reply), text (one string filling the reply
//       cap), numbers or objects (as many values as a document may hold);
//       prints accepted, bytes, seconds and peak_rss_kib
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "api/tq_api_response.h"
#include "client/session_manager.h"
#include "platform/allocator_tuning.h"
#include "platform/bounded_json.h"

using namespace tolvane;

namespace {

long peakRSS() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The parser counts every value, keys and containers included: the
// envelope's object, "Code", 200, "Response" and the array.
constexpr std::size_t kEnvelopeValues = 5;

// {"Code":200,"Response":[unit,unit,...]} with `values` values in all.
std::string listReply(const std::string& unit, std::size_t valuesPerUnit, std::size_t values) {
    std::string text = "{\"Code\":200,\"Response\":[";
    const std::size_t units = (values - kEnvelopeValues) / valuesPerUnit;
    text.reserve(text.size() + units * (unit.size() + 1) + 2);
    for (std::size_t i = 0; i < units; ++i) {
        if (i) text += ',';
        text += unit;
    }
    return text + "]}";
}

std::string replyOf(const std::string& shape) {
    if (shape == "small") return "{\"Code\":200,\"Response\":{\"Pad\":\"" + std::string(1000, 'x') + "\"}}";
    if (shape == "text") {
        const std::string head = "{\"Code\":200,\"Response\":{\"Pad\":\"";
        const std::string tail = "\"}}";
        return head + std::string(static_cast<std::size_t>(kMaximumJSONReplyBytes) - head.size() - tail.size(), 'x') +
               tail;
    }
    if (shape == "numbers") return listReply("0", 1, kMaximumJSONValues);
    if (shape == "objects") return listReply("{}", 1, kMaximumJSONValues);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the programs do, before any thread starts
    if (argc != 2 || replyOf(argv[1]).empty()) {
        std::fprintf(stderr, "usage: json_reply_memory_bench small|text|numbers|objects\n");
        return 2;
    }
    std::string body = replyOf(argv[1]);
    const std::size_t bytes = body.size();
    if (bytes > static_cast<std::size_t>(kMaximumJSONReplyBytes)) {
        std::fprintf(stderr, "the reply is over the cap\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    TQAPIResponse response(HTTPURLResponse{"https://api.example/", 200, {}}, std::move(body), std::nullopt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("accepted %d\nbytes %zu\nseconds %.3f\npeak_rss_kib %ld\n", response.json() ? 1 : 0, bytes, seconds,
                peakRSS());
    return response.json() ? 0 : 1;
}
