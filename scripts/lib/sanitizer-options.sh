# Options for builds with AddressSanitizer and UndefinedBehaviorSanitizer:
# a finding ends the process with a failure (never just a line on stderr that
# a passing test hides); leaks that belong to system libraries are listed in
# scripts/sanitizers/lsan.supp.
sanitizers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../sanitizers" && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$sanitizers_dir/ubsan.supp:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$sanitizers_dir/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
