# shellcheck shell=bash
# The step lines every CI stage and long command prints, so that one log reads alike
# throughout. Sourced:
#
#   . tools/lib/step.sh
#   step TITLE...          a blank line, then "=== TITLE ===" ("=== LABEL: TITLE ===" when
#                          step_label is set: the fresh-root stages name themselves)
#   step_elapsed START     "(N s)": the seconds since START, a value of $SECONDS
#
# Start a timer with t=$SECONDS. Both are passed by their text (declare -f) where a script
# runs them in another shell (tools/lib/debian_root.sh, in the root's namespaces).

step_label=${step_label:-}

step() {
    printf '\n=== %s%s ===\n' "${step_label:+$step_label: }" "$*"
}

step_elapsed() {
    printf '(%d s)\n' $((SECONDS - $1))
}
