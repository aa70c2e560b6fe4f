#!/bin/sh
# Fails when one pane of the window includes another pane's header, or the window's own: panes
# talk through signals and the small interfaces beside them (ConsoleOutput.h ...), never through
# each other's widgets. A pane is a class of its own file named for its area.
dir=${1:?usage: pane_includes.sh SOURCE_FOLDER}
cd "$dir" || exit 2
panes=$(ls *Pane.h TargetBar.h EditorArea.h 2>/dev/null | sed 's/\.h$//')
[ -n "$panes" ] || { echo "no panes in $dir"; exit 1; }
status=0
for pane in $panes; do
    for file in "$pane.h" "$pane.cpp"; do
        [ -f "$file" ] || continue
        for other in $panes TForm1; do
            [ "$other" = "$pane" ] && continue
            if grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$other\.h[\">]" "$file"; then
                echo "$dir/$file includes $other.h"
                status=1
            fi
        done
    done
done
exit $status
