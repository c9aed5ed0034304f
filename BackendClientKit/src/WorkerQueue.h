#pragma once

namespace platform {
class DispatchQueue;
}

namespace BackendClientKit::detail {

// Where answers that must not hold up the main thread are inflated, decoded and released: one
// serial queue for the process, so that the memory a decoding uses stays with one thread and is
// reused by the next one rather than taken anew from the system each time.
platform::DispatchQueue& workerQueue();

}  // namespace BackendClientKit::detail
