// The endpoint's in-process work per request, without sockets: parsing a head, answering an
// activity post, and the broadcaster's detail text over a full store.

#include <benchmark/benchmark.h>

#include <string>

#include "rpc/broadcaster.hpp"
#include "rpc/request_handler.hpp"

namespace {

const std::string kBody =
    R"({"app_id":"1234567890","pid":4242,"activity":{"state":"In a match","details":"Ranked",)"
    R"("timestamps":{"start":1700000000},"party":{"id":"p1","size":[2,4]},)"
    R"("assets":{"large_image":"map","large_text":"Dust"}}})";
// Uses kBody's size, so kBody must stay defined above it: globals in one file are initialised from
// top to bottom. The text stops before the blank line that ends a head.
const std::string kHead =
    "POST /rpc/activity HTTP/1.1\r\nHost: 127.0.0.1:6473\r\nUser-Agent: game/1.0\r\n"
    "Content-Type: application/json\r\nContent-Length: " +
    std::to_string(kBody.size()) + "\r\nAccept: */*";

void ParseHead(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(rpc::is_valid_utf8(kHead));
    benchmark::DoNotOptimize(rpc::parse_request_head(kHead));
  }
}
BENCHMARK(ParseHead);

void AnswerActivityPost(benchmark::State& state) {
  rpc::ActivityStore store;
  // Parsed once outside the loop, since ParseHead measures that cost separately.
  const auto request = rpc::parse_request_head(kHead);
  for (auto _ : state) {
    // The port is the one named in the Host header of kHead. Every pass posts the same app_id to
    // the same store.
    auto response = rpc::answer_request(request, kBody, 6473, "0.4.0", store);
    benchmark::DoNotOptimize(rpc::render_response(response));
  }
}
BENCHMARK(AnswerActivityPost);

void DetailTextOverAFullStore(benchmark::State& state) {
  rpc::ActivityMap map;
  const auto activity = core::Json::parse(kBody).at("activity");
  const auto now = rpc::Clock::now();
  // Keys count up from 1000 and never repeat, so the map ends with exactly kMaxApplications
  // entries.
  for (unsigned i = 0; i < rpc::kMaxApplications; ++i)
    map[std::to_string(1000 + i)] = rpc::Activity{std::nullopt, now, activity};
  for (auto _ : state) benchmark::DoNotOptimize(rpc::activity_detail_text(map));
}
BENCHMARK(DetailTextOverAFullStore);

}  // namespace
