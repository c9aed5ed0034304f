#pragma once

namespace orbis {

// The characters a code input takes: `numeric` only "0123456789"; `alphanumeric` Unicode letters,
// marks and digits (any script, any number form).
enum class CodeInputFormat { numeric, alphanumeric };

}  // namespace orbis
