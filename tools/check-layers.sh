#!/usr/bin/env bash
# Checks the include layering: a module includes only modules of its own folder and of the
# layers below it, by subsystem path ("osal/memory.h"). The layers, lowest first:
#   osal
#   geometry, audio        (each on osal only; neither includes the other)
#   render                 (on geometry and audio)
#   app                    (on render)
#   soundtrack, capture    (the programs, on everything below; neither includes the other)
# Prints every include that breaks the rule and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A ALLOWED=(
  [osal]="osal"
  [geometry]="osal geometry"
  [audio]="osal audio"
  [render]="osal geometry audio render"
  [app]="osal geometry audio render app"
  [soundtrack]="osal geometry audio render app soundtrack"
  [capture]="osal geometry audio render app capture"
)

bad=0
checked=0
for layer in osal geometry audio render app soundtrack capture; do
  for file in "$layer"/*.h "$layer"/*.cpp; do
    [ -e "$file" ] || continue
    checked=$((checked + 1))
    # '#include "folder/name.h"' lines, with their numbers.
    while IFS=: read -r line target; do
      folder=${target%%/*}
      if [[ "$target" != */* || "$folder" == ".." || "$folder" == "." ]]; then
        echo "$file:$line: includes \"$target\": name the subsystem folder, as in \"osal/memory.h\""
        bad=$((bad + 1))
      elif [[ " ${ALLOWED[$layer]} " != *" $folder "* ]]; then
        echo "$file:$line: $layer includes \"$target\" from $folder, which is not below it"
        bad=$((bad + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1:\2/')
  done
done
if [ "$bad" -ne 0 ]; then
  echo "layers: $bad includes break the layering ($checked files checked)"
  exit 1
fi
echo "layers: $checked files checked, no include runs up or across"
