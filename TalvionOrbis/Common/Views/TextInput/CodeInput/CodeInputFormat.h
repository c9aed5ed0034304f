#pragma once

namespace orbis {

// The characters a code input takes: `numeric` only "0123456789"; `alphanumeric` ASCII letters and
// digits, after compatibility folding (NFKC), so a full-width or styled letter counts as its plain
// form and a letter whose capital is two letters ("ß") is never taken.
enum class CodeInputFormat { numeric, alphanumeric };

}  // namespace orbis
