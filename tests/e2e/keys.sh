#!/usr/bin/env bash
# The key table and what is made of it: the help's list as kept in tests/e2e/expected/help.txt,
# byte for byte; docs/keys.md as the program writes it; each key's row in docs/keys.md as
# --help KEY prints it, and each line of the help's list in the summary of docs/keys.md; an
# unknown key named with the one probably meant.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
V="$BUILD/vornal"

"$V" --help >help.out || fail "--help must exit 0"
diff -u "$SRC/tests/e2e/expected/help.txt" help.out >help.diff || fail "--help changed: $(cat help.diff)"

"$V" --help-markdown >keys.md || fail "--help-markdown must exit 0"
diff -u "$SRC/docs/keys.md" keys.md >keys.diff ||
  fail "docs/keys.md differs from the key table (build/vornal --help-markdown > docs/keys.md): $(head -n 40 keys.diff)"

# Markdown of plain text, as the documentation escapes it.
md() { sed -e 's/[|<*]/\\&/g'; }

# Every line of the help's list is a row of the summary: the keys, their default, the text.
n=0
while IFS= read -r line; do
  keys="$(printf '%s' "${line:2:27}" | sed 's/ *$//')"
  def="$(printf '%s' "${line:30:17}" | sed 's/ *$//')"
  text="${line:48}"
  row="| $(printf '%s' "$keys" | sed -e 's/^/`/' -e 's/, /`, `/g' -e 's/$/`/') | $(printf '%s' "$def" | md) | $(printf '%s' "$text" | md) |"
  grep -Fxq -- "$row" keys.md || fail "help line not in the summary of docs/keys.md: $line (looked for: $row)"
  n=$((n + 1))
done < <(sed -n '/^The parameter file holds/,$p' help.out | grep '^  [^ ]')
[ "$n" -ge 45 ] || fail "only $n lines of keys in the help"

# Each key's section of docs/keys.md is --help KEY, field by field.
for key in $(sed -n 's/^### `\(.*\)`$/\1/p' keys.md); do
  "$V" --help "$key" >card.out || fail "--help $key must exit 0"
  [ "$(head -n 1 card.out)" = "$key" ] || fail "--help $key names another key: $(head -n 1 card.out)"
  tail -n +2 card.out | sed -E 's/^  ([^:]+): +/- \1: /' | md | sed 's/^\\- /- /' >card.md
  awk -v k="### \`$key\`" '$0 == k {on = 1; next} on && /^### / {exit} on && /^- / {print}' keys.md >section.md
  diff -u section.md card.md >card.diff || fail "--help $key differs from docs/keys.md: $(cat card.diff)"
done

# A key that is none: one line naming it and the key probably meant, and a non-zero status.
if "$V" --help vmaxx >bad.out 2>&1; then fail "--help of an unknown key must fail"; fi
[ "$(cat bad.out)" = "vornal --help: vmaxx is not a key (did you mean vmax?)" ] || fail "unknown key: $(cat bad.out)"
echo "keys: passed"
