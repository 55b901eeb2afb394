# What the Windows tests do when a tool is missing, sourced by their scripts:
# skip (exit 77, which ctest shows as skipped) with a message, except on CI
# (the CI variable set), where every tool must be there and a missing one
# fails the test.
skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED: $1 (on CI every tool must be there: run tools/setup.sh)" >&2
    exit 1
  fi
  echo "SKIPPED: $1" >&2
  exit 77
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/setup.sh windows installs it)"
  done
}
