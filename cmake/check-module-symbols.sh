#!/usr/bin/env bash
# Check that a built module exports exactly the two entry points, and that a
# Windows DLL or program imports only from Windows' own DLLs (a program's
# exports are not checked). Usage: check-module-symbols.sh MODULE|PROGRAM.exe
set -eu
module="$1"
expected=$'UserParamNames\nUserScatterDefinition'
case "$module" in
  *.dll|*.exe)
    dump=$(x86_64-w64-mingw32-objdump -p "$module")
    # The export name table: lines "[   n] Name" after "[Ordinal/Name Pointer] Table"
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_].*\)$/\1/p' | sort)
    imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | sort -u)
    unexpected=$(grep -v -i -x -E 'KERNEL32\.dll|msvcrt\.dll|ucrtbase\.dll|bcrypt\.dll|version\.dll|api-ms-win-.*\.dll' <<<"$imports" || true)
    if [ -n "$unexpected" ]; then
      echo "imports from DLLs that are not Windows' own:"; echo "$unexpected"; exit 1
    fi
    echo "imports: $(tr '\n' ' ' <<<"$imports")"
    [[ "$module" == *.exe ]] && exit 0
    ;;
  *)
    exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
    ;;
esac
if [ "$exports" != "$expected" ]; then
  echo "exports differ from the two entry points:"; echo "$exports"; exit 1
fi
echo "exports: $(tr '\n' ' ' <<<"$exports")"
