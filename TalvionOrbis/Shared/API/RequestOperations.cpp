/*
 * Recognises a decoding failure whether it arrives directly or as the cause of a
 * ClientAPIException.
 */
#include "Shared/API/RequestOperations.h"

#include "BackendClientKit/ClientAPIException.h"
#include "BackendClientKit/Errors.h"

namespace orbis {

bool isUndecodableAnswer(const BackendClientKit::ErrorPtr& error) {
    if (std::dynamic_pointer_cast<const BackendClientKit::ResponseDecodingError>(error)) return true;
    auto client = std::dynamic_pointer_cast<const BackendClientKit::ClientAPIException>(error);
    // Looks one level deep only; a null `error` fails both casts and gives false.
    return client && std::dynamic_pointer_cast<const BackendClientKit::ResponseDecodingError>(
                         client->cause()) != nullptr;
}

}  // namespace orbis
