# Sourced by the compare-*.sh scripts, which measure an earlier revision beside this tree.
#   checkout_earlier REVISION   checks REVISION out in a temporary worktree, removed on exit, and
#                               sets `before` to it
#   build_earlier TARGET...     builds those targets there (the compiler cache makes it quick)
checkout_earlier() {
  before="$(mktemp -d /tmp/q7-before-XXXXXX)"
  trap 'git -C "$here" worktree remove --force "$before" >/dev/null 2>&1 || rm -rf "$before"' EXIT
  git -C "$here" worktree add --detach "$before" "$1" >/dev/null 2>&1
}
build_earlier() {
  cmake -S "$before" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$before/build" --target "$@" >/dev/null
}
