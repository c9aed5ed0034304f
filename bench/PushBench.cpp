// Decoding a push payload and encoding its acknowledgement, per message, as the broker client does
// on its network thread for every message it receives.
#include <string>

#include <benchmark/benchmark.h>

#include "MQTT/AckMessage.h"
#include "MQTT/MQTTNotification.h"

namespace {

// The smallest message of the set, with neither event nor notification.
std::string metadataOnly() {
    return R"({"message":{"data":{"metadata":{"acked":false,"message_id":"6f1c2a9e-4b1d-4c53-9d0e-2f6f1f0a7b11","target_uid":"u-42"}}}})";
}

// An event with a notice and `attributes` attributes of mixed kinds.
std::string withEvent(int attributes) {
    // Each attribute is an object holding a number, text, a fraction, an array with a null and a
    // boolean. The comma goes before every attribute but the first, so withEvent(0) still gives
    // valid JSON with an empty object.
    std::string members;
    for (int i = 0; i < attributes; ++i) {
        if (i > 0) members += ",";
        members += "\"a" + std::to_string(i) + R"(":{"id":)" + std::to_string(i) +
                   R"(,"name":"gateway-)" + std::to_string(i) + R"(","ratio":0.5,"tags":["x","y",null],"on":true})";
    }
    // The two braces after the members close "attributes" and "event", which makes "metadata" a
    // sibling of the event.
    return R"({"message":{"data":{"event":{"type":"gateway.updated","attributes":{)" + members +
           R"(}},"metadata":{"acked":true,"message_id":"6f1c2a9e-4b1d-4c53-9d0e-2f6f1f0a7b11","target_uid":"u-42"}},)"
           R"("notification":{"title":"Gateways changed","body":"Your gateways were updated.",)"
           R"("actions":[{"name":"Open","url":"https://orbis.example/gateways?x=1"}]}}})";
}

// The payload is built by the caller, outside the timing. The acknowledgement takes its id from
// the decoded message, so the encoding depends on the decoding, as it does for a real message.
void decodeAndAcknowledge(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) {
        auto notification = orbis::MQTTNotification::decodePayload(payload);
        auto ack = orbis::AckMessage::Payload{notification.message.data.metadata.messageID, std::nullopt}.encode();
        benchmark::DoNotOptimize(ack);
    }
    // Payload bytes times iterations, which gives a throughput comparable across message sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_DecodeAndAcknowledge_MetadataOnly(benchmark::State& state) { decodeAndAcknowledge(state, metadataOnly()); }
BENCHMARK(BM_DecodeAndAcknowledge_MetadataOnly);

void BM_DecodeAndAcknowledge_Event(benchmark::State& state) {
    decodeAndAcknowledge(state, withEvent(static_cast<int>(state.range(0))));
}
// The attribute count grows 16-fold at each step, showing how the cost scales with the event's
// size.
BENCHMARK(BM_DecodeAndAcknowledge_Event)->Arg(1)->Arg(16)->Arg(256);

void BM_DecodeUndecodable(benchmark::State& state) {
    // Here "acked" is text instead of a boolean, and both ids are absent. The time includes
    // throwing and catching the exception.
    const std::string payload = R"({"message":{"data":{"metadata":{"acked":"true"}}}})";
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(orbis::MQTTNotification::decodePayload(payload));
        } catch (const std::exception& error) {
            benchmark::DoNotOptimize(error.what());
        }
    }
}
BENCHMARK(BM_DecodeUndecodable);

}  // namespace

BENCHMARK_MAIN();
