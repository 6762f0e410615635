# Drives the real program under Xvfb with xdotool; sourced by scripts/screenshots,
# scripts/scope-e2e.sh and scripts/startup-time.sh. Needs xvfb, xdotool (and imagemagick
# for screenshots).
#   start_display; start_program BUILD [env assignments...]; set_row ROW TEXT; set_rate HZ;
#   press_test;
#   open_scope (sets $scope); click WINDOW X Y

start_display() {
    local tool
    for tool in Xvfb xdotool; do
        command -v "$tool" >/dev/null || { echo "needs $tool (xvfb, xdotool)" >&2; exit 1; }
    done
    display=:$((100 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    program=
    trap 'stop_all' EXIT
    export DISPLAY=$display QT_QPA_PLATFORM=xcb
    sleep 1
}

stop_all() {
    [ -n "${program:-}" ] && kill "$program" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
}

# The main window, found by its title; its controls by their place in the fixed layout.
start_program() {
    local build=$1
    shift
    env "$@" "$build/tornavex" >/dev/null 2>&1 &
    program=$!
    main=$(xdotool search --sync --onlyvisible --name '^Tornavex')
    sleep 0.5
    xdotool windowmove --sync "$main" 20 20
    eval "$(xdotool getwindowgeometry --shell "$main")"
    mainWidth=$WIDTH
}

# click WINDOW X Y: a left click at the window's own coordinates (negative Y from the bottom).
click() {
    local y=$3
    eval "$(xdotool getwindowgeometry --shell "$1")"
    [ "$y" -lt 0 ] && y=$((HEIGHT + y))
    xdotool mousemove --window "$1" "$2" "$y" click 1
    sleep 0.2
}

# set_row ROW TEXT: a register row's field, reached backwards by Tab from Rate(Hz), whose
# field comes right after row 55's.
set_row() {
    click "$main" $((mainWidth / 2)) -92
    # Without a window manager a click doesn't move the keyboard's focus.
    xdotool windowfocus --sync "$main"
    for _ in $(seq "$1" 55); do
        xdotool key shift+Tab
    done
    xdotool key ctrl+a type "$2"
}

# set_rate HZ: the Rate(Hz) field, above the start command and the Test panel.
set_rate() {
    click "$main" $((mainWidth / 2)) -92
    xdotool windowfocus --sync "$main" key ctrl+a type "$1"
}

press_test() {
    click "$main" 48 -20
}

# "Poll For Data", right of Test: the first tick shows the data window.
click_poll() {
    click "$main" 140 -20
}

# View -> Scope by its shortcut; the window beside the main one.
open_scope() {
    xdotool windowfocus --sync "$main" key F3
    scope=$(xdotool search --sync --onlyvisible --name '^Scope$')
    xdotool windowmove --sync "$scope" 300 20
}
