#!/usr/bin/env bash
# Checks the include lines of the sources against the three layers of the source tree.
#
#   core      no prompts, no widgets: foundation/, signing/engine/, signing/stamp/, smartcard/,
#             remote/client/
#   workflow  asks the user only through app/UserPrompts.h: app/, signing/batch/, remote/, cli/
#   ui        widgets: app/ui/, signing/ui/, smartcard/ui/, remote/ui/, periphery/, main.cpp
#
# A core file may include only core headers, a workflow file core and workflow headers; neither may
# include a Qt Widgets header. The windows of the subsystems and the file list (signing/ui/,
# smartcard/ui/, remote/ui/, app/ui/filelist/) save the configuration through the shared save of
# app/session/ConfigurationSave.h, which tells the user of a refusal: they may not include the
# configuration store foundation/uGestioneIniFile.h. Project headers are named from the source root ("app/uTipoFirma.h"),
# never by their bare name or by a path relative to the including file. Files outside these folders
# and quoted includes that are not under the source root (test support headers, *.moc) are not
# checked.
#
# Usage: check_layers.sh SOURCE_ROOT   (exits 1 and lists every violation, one per line)
set -uo pipefail

if (($# != 1)) || [[ ! -d $1 ]]; then
  echo "usage: $0 SOURCE_ROOT" >&2
  exit 2
fi
root=${1%/}

# Sets REPLY to the layer of a path relative to the source root; empty when it belongs to none.
layer_of() {
  REPLY=
  case $1 in
  app/ui/* | signing/ui/* | smartcard/ui/* | remote/ui/* | periphery/* | main.cpp) REPLY=ui ;;
  foundation/* | signing/engine/* | signing/stamp/* | smartcard/* | remote/client/*) REPLY=core ;;
  app/* | signing/batch/* | remote/* | cli/*) REPLY=workflow ;;
  esac
}

# Sets REPLY when a file of this path must save through the shared save.
saves_through_shared() {
  REPLY=
  case $1 in
  signing/ui/* | smartcard/ui/* | remote/ui/* | app/ui/filelist/*) REPLY=1 ;;
  esac
}
store_header=foundation/uGestioneIniFile.h

# Qt Widgets headers: every header of the installed QtWidgets module, or a fixed list without it.
# QAction, QActionGroup, QShortcut, QUndoStack and QFileSystemModel are QtGui in Qt 6; the module
# keeps lower-case forwarding headers for them, which are left out by skipping names QtGui also has.
declare -A widget_headers=()
widgets_dir=${QT_WIDGETS_INCLUDE_DIR:-}
if [[ -z $widgets_dir ]]; then
  for dir in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    if [[ -d $dir ]]; then
      widgets_dir=$dir
      break
    fi
  done
fi
if [[ -n $widgets_dir && -d $widgets_dir ]]; then
  for path in "$widgets_dir"/[Qq]*; do
    name=${path##*/}
    [[ -e $widgets_dir/../QtGui/$name || -e $widgets_dir/../QtCore/$name ]] && continue
    widget_headers[$name]=1
  done
else
  for name in QApplication QWidget QDialog QMainWindow QMessageBox QLabel QPushButton QLineEdit \
    QCheckBox QComboBox QListWidget QFileDialog QMenu QMenuBar QToolButton QStatusBar QProgressBar \
    QVBoxLayout QHBoxLayout QGridLayout QFormLayout QSpinBox QTabWidget QScrollArea QGraphicsView \
    QGraphicsOpacityEffect QStyle QFrame QSplitter QTextEdit QPlainTextEdit QRadioButton QGroupBox \
    QDialogButtonBox QInputDialog QTableWidget QTreeWidget QToolBar QSlider QWidgetAction; do
    widget_headers[$name]=1
  done
fi
widget_headers[QtWidgets]=1

# Every header under the root by its bare name, to recognise includes that leave out the folder.
declare -A header_home=()
while IFS= read -r -d '' path; do
  rel=${path#"$root"/}
  name=${rel##*/}
  header_home[$name]+="${header_home[$name]:+ }$rel"
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' \) -print0)

files=0
includes=0
violations=0
report() {
  echo "$1"
  violations=$((violations + 1))
}

while IFS= read -r -d '' path; do
  rel=${path#"$root"/}
  layer_of "$rel"
  layer=$REPLY
  [[ -n $layer ]] || continue
  files=$((files + 1))
  dir=${rel%/*}
  [[ $dir == "$rel" ]] && dir=.
  # "line<TAB>delimiter<TAB>name" for each #include line of the file.
  while IFS=$'\t' read -r line delim name; do
    includes=$((includes + 1))
    where="$root/$rel:$line"
    if [[ $delim == "<" ]]; then shown="<$name>"; else shown="\"$name\""; fi
    if [[ $delim == '<' ]]; then
      if [[ $layer != ui && ( -n ${widget_headers[$name]:-} || $name == QtWidgets/* ) ]]; then
        report "$where: $layer includes widgets: $shown"
        continue
      fi
      # A project header named from the root with angle brackets is judged like a quoted one.
      [[ $name == */* && -f $root/$name ]] || continue
    fi
    if [[ $name != */* ]]; then
      if [[ -n ${header_home[$name]:-} ]]; then
        report "$where: include does not name its folder: $shown (${header_home[$name]})"
      fi
      continue
    fi
    if [[ $name == ./* || $name == ../* || $name == */./* || $name == */../* || ! -f $root/$name ]]; then
      # Not named from the root: a fault only when it still reaches a header under the root.
      if [[ -f $root/$dir/$name ]]; then
        report "$where: include does not name its folder: $shown"
      fi
      continue
    fi
    saves_through_shared "$rel"
    if [[ -n $REPLY && $name == "$store_header" ]]; then
      report "$where: window includes the configuration store: $shown (save through app/session/ConfigurationSave.h)"
      continue
    fi
    layer_of "$name"
    target=$REPLY
    case $layer:$target in
    core:workflow | core:ui | workflow:ui)
      report "$where: $layer includes $target: $shown"
      ;;
    esac
  done < <(awk '
    /^[ \t]*#[ \t]*include[ \t]*["<]/ {
      s = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*/, "", s)
      d = substr(s, 1, 1)
      close_ch = (d == "<") ? ">" : "\""
      rest = substr(s, 2)
      end = index(rest, close_ch)
      if (end > 1) printf "%d\t%s\t%s\n", FNR, d, substr(rest, 1, end - 1)
    }' "$path")
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((violations)); then
  echo "layer check: $violations violation(s) in $files files"
  exit 1
fi
echo "layer check: $files files, $includes includes, no violation"
