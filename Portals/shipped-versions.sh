#!/usr/bin/env bash
# Writes shipped-versions.txt beside this script: one line "<portal> <digest>" for every
# version of every seed portal in this repository's history (each commit reachable from
# HEAD). The app replaces a live copy seeded by an earlier app, which kept no record of
# what it seeded, only when the copy is one of these versions; any other copy is the
# user's own and stays. Run it again, and commit the table, whenever a seed tool changes.
#
# A version's digest is the SHA-256 of its tool files as the portal runner lists them:
# "<sha256 of the file>  <path in the portal folder>" lines in byte order of the path,
# without hidden entries and installed packages (a link is hashed by its target).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$(cd "$here" && git rev-parse --show-prefix)
cd "$(git -C "$here" rev-parse --show-toplevel)"
export LC_ALL=C

# The Portals folder's tree in every commit, each tree once.
trees=$(git rev-list HEAD | sed "s|\$|:$prefix|" | git cat-file --batch-check='%(objecttype) %(objectname)' |
  awk '$1 == "tree" { print $2 }' | sort -u)

declare -A blobs
digests=()
declare -A seen
for tree in $trees; do
  while read -r mode type id name; do
    [[ $type == tree && $name != .* ]] || continue
    [[ -z ${seen["$name $id"]:-} ]] || continue
    seen["$name $id"]=1
    lines=""
    while IFS=$'\t' read -r info path; do
      read -r _ kind blob <<<"$info"
      [[ $kind == blob ]] || continue
      # Hidden entries and installed packages are no part of a tool.
      [[ "/$path" == */.* || "/$path/" == */node_modules/* ]] && continue
      if [[ -z ${blobs[$blob]:-} ]]; then
        blobs[$blob]=$(git cat-file blob "$blob" | sha256sum | cut -d' ' -f1)
      fi
      lines+="${blobs[$blob]}  $path"$'\n'
    done < <(git ls-tree -r "$id")
    sorted=$(printf '%s' "$lines" | sort -t ' ' -k3)
    digests+=("$name $(printf '%s\n' "$sorted" | sha256sum | cut -d' ' -f1)")
  done < <(git ls-tree "$tree")
done

{
  echo "# The seed portals of every version this project has shipped, as shipped-versions.sh"
  echo "# writes them from the repository's history: a portal's folder name and the digest of"
  echo "# its tool files. Written by the script; run it again after changing a seed tool."
  printf '%s\n' "${digests[@]}" | sort -u
} >"$here/shipped-versions.txt"
