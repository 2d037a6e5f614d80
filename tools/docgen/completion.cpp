#include "docgen/completion.h"

#include <vector>

#include "command_tree.h"

namespace vantry::docgen {
namespace {

// An option as the scripts list it: NAME for a switch, NAME= for a value, NAME=d for a
// directory, NAME=f for a file, NAME=@ for a text or "@" and a file, and NAME=,A,B for one of
// the words A and B.
std::string optionSpec(const OptionDoc& o) {
  switch (o.value) {
    case ValueKind::None: return o.name;
    case ValueKind::Text: return o.name + "=";
    case ValueKind::Directory: return o.name + "=d";
    case ValueKind::File: return o.name + "=f";
    case ValueKind::FileReference: return o.name + "=@";
    case ValueKind::Choice: {
      std::string entry = o.name + "=";
      for (const std::string& c : o.choices) entry += "," + c;
      return entry;
    }
  }
  return o.name;
}

std::string words(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& w : list) out += " " + w;
  return out;
}

std::vector<std::string> groupWords(const CommandModel& m) {
  std::vector<std::string> out;
  for (const GroupDoc& g : m.groups) out.push_back(g.word);
  return out;
}

std::vector<std::string> leafWords(const GroupDoc& g) {
  std::vector<std::string> out;
  for (const LeafDoc& l : g.leaves) out.push_back(l.word);
  return out;
}

std::vector<std::string> optionWords(const std::vector<OptionDoc>& options) {
  std::vector<std::string> out;
  for (const OptionDoc& o : options) out.push_back(optionSpec(o));
  return out;
}

// The data functions of bash and zsh, which differ only in how they print a list of words.
std::string shellData(const CommandModel& m, const std::string& print) {
  std::string out = "# The command groups.\n_vantry_cli_groups() {\n  " + print + words(groupWords(m)) + "\n}\n\n";
  out += "# The commands of group $1.\n_vantry_cli_commands() {\n  case $1 in\n";
  for (const GroupDoc& g : m.groups) out += "    " + g.word + ") " + print + words(leafWords(g)) + " ;;\n";
  out += "  esac\n}\n\n";
  out += "# The options of scope $1 (empty before the group, then the group, then the group and the\n"
         "# command): NAME for a switch, NAME= for a value, NAME=d for a directory, NAME=f for a file,\n"
         "# NAME=@ for a text or \"@\" and a file, NAME=,A,B for one of the words A and B.\n";
  out += "_vantry_cli_options() {\n  case $1 in\n";
  out += "    '') " + print + words(optionWords(m.globals)) + " ;;\n";
  for (const GroupDoc& g : m.groups) out += "    " + g.word + ") " + print + " help ;;\n";
  for (const GroupDoc& g : m.groups)
    for (const LeafDoc& l : g.leaves)
      if (!l.options.empty()) out += "    '" + g.word + " " + l.word + "') " + print + words(optionWords(l.options)) + " ;;\n";
  out += "  esac\n}\n";
  return out;
}

// The loop body both bash and zsh run over the words before the current one: the global options
// with their values, the group, the command, the command's options with their values.
const std::string kScanWords = R"SH(    w=${words[i]}
    if [[ -n $want ]]; then
      want=''
      continue
    fi
    [[ -z $w ]] && continue
    if [[ $w == -* ]]; then
      name=${w#-}
      name=${name#-}
      [[ $name == *=* ]] || want=$(_vantry_cli_value_kind "$scope" "$name")
      continue
    fi
    if [[ -z $group ]]; then
      group=$w
      scope=$w
    elif [[ -z $command ]]; then
      command=$w
      scope="$group $w"
    fi
  done
)SH";

const std::string kBashLogic = R"SH(
# The kind of value option $2 of scope $1 takes: "=", "=d", "=f", "=@" or "=,A,B"; nothing for a
# switch or an option the scope does not have.
_vantry_cli_value_kind() {
  local entry
  for entry in $(_vantry_cli_options "$1"); do
    if [[ ${entry%%=*} == "$2" ]]; then
      [[ $entry == *=* ]] && printf '%s' "=${entry#*=}"
      return 0
    fi
  done
}

# The path as typed, without the shell's quoting: a leading quote, and the backslashes that
# escape a character.
_vantry_cli_dequote() {
  local in=${1#[\"\']} out='' i
  for ((i = 0; i < ${#in}; i++)); do
    [[ ${in:i:1} == '\' ]] && ((i + 1 < ${#in})) && ((i++))
    out+=${in:i:1}
  done
  printf '%s' "$out"
}

# Sets COMPREPLY to the paths or words of kind $1 that begin with the value $2, each after the
# prefix $3 that the word holds before the value.
_vantry_cli_values() {
  local kind=$1 value=$2 prefix=$3 c
  local -a found=()
  case $kind in
    '=,'*)
      local IFS=,
      for c in ${kind#=,}; do
        [[ $c == "$value"* ]] && COMPREPLY+=("${prefix#"$_vantry_cli_kept"}$c")
      done
      return 0
      ;;
    '=d') mapfile -t found < <(compgen -d -- "$(_vantry_cli_dequote "$value")") ;;
    '=f') mapfile -t found < <(compgen -f -- "$(_vantry_cli_dequote "$value")") ;;
    '=@')
      [[ $value == @* ]] || return 0
      prefix+=@
      mapfile -t found < <(compgen -f -- "$(_vantry_cli_dequote "${value#@}")")
      ;;
    *) return 0 ;;
  esac
  prefix=${prefix#"$_vantry_cli_kept"}
  if [[ -z $prefix ]]; then
    # Readline replaces the path itself: it quotes it and marks a directory.
    compopt -o filenames 2>/dev/null
    COMPREPLY=("${found[@]}")
    return 0
  fi
  for c in "${found[@]}"; do
    [[ -d $c ]] && c+=/
    printf -v c '%q' "$c"
    COMPREPLY+=("$prefix$c")
  done
  compopt -o nospace 2>/dev/null
  return 0
}

# Sets COMPREPLY to those of the words $2... that begin with the current word $1.
_vantry_cli_matching() {
  local cur=$1 w
  shift
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("${w#"$_vantry_cli_kept"}")
  done
  return 0
}

# Sets COMPREPLY to the options of scope $1 that begin with $2, written with the dashes $3.
_vantry_cli_option_words() {
  local entry
  local -a all=()
  for entry in $(_vantry_cli_options "$1"); do all+=("$3${entry%%=*}"); done
  _vantry_cli_matching "$2" "${all[@]}"
}

_vantry_cli() {
  COMPREPLY=()
  # bash splits words at the characters of COMP_WORDBREAKS ("=", ":", "@" among them); the words
  # that touch in the line are joined again.
  local -a words=()
  local i w rest=$COMP_LINE trimmed cword=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    trimmed=${rest#"${rest%%[![:space:]]*}"}
    if ((i > 0 && ${#trimmed} == ${#rest})); then
      words[-1]+=$w
    else
      words+=("$w")
    fi
    rest=${trimmed#"$w"}
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]}
  # Readline replaces only the text after the last break character, with an "@" before it
  # (a prefix it keeps in the word); the candidates leave out what it keeps.
  local typed=${COMP_WORDS[COMP_CWORD]}
  while [[ -n $typed && $COMP_WORDBREAKS == *"${typed:0:1}"* ]]; do typed=${typed:1}; done
  local _vantry_cli_kept=${cur%"$typed"}
  [[ $_vantry_cli_kept == *@ ]] && _vantry_cli_kept=${_vantry_cli_kept%@}

  # The words before the current one: the global options with their values, the group, the
  # command, the command's options with their values.
  local scope='' group='' command='' want='' name
  for ((i = 1; i < cword; i++)); do
)SH" + kScanWords + R"SH(
  if [[ -n $want ]]; then
    _vantry_cli_values "$want" "$cur" ''
  elif [[ $cur == -* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    name=${cur#"$dashes"}
    if [[ $name == *=* ]]; then
      _vantry_cli_values "$(_vantry_cli_value_kind "$scope" "${name%%=*}")" "${name#*=}" "$dashes${name%%=*}="
    else
      _vantry_cli_option_words "$scope" "$cur" "$dashes"
    fi
  elif [[ -z $group ]]; then
    _vantry_cli_matching "$cur" $(_vantry_cli_groups)
  elif [[ -z $command ]]; then
    _vantry_cli_matching "$cur" $(_vantry_cli_commands "$group")
  elif [[ -z $cur ]]; then
    _vantry_cli_option_words "$scope" '' -
  fi
  return 0
}

complete -F _vantry_cli vantry-cli
)SH";

const std::string kZshLogic = R"SH(
# The kind of value option $2 of scope $1 takes: "=", "=d", "=f", "=@" or "=,A,B"; nothing for a
# switch or an option the scope does not have.
_vantry_cli_value_kind() {
  local entry
  for entry in $(_vantry_cli_options "$1"); do
    if [[ ${entry%%=*} == "$2" ]]; then
      [[ $entry == *=* ]] && print -rn -- "=${entry#*=}"
      return 0
    fi
  done
}

# Completes a value of kind $1 from PREFIX.
_vantry_cli_values() {
  case $1 in
    '=,'*) compadd -- ${(s:,:)${1#=,}} ;;
    '=d') _files -/ ;;
    '=f') _files ;;
    '=@')
      [[ $PREFIX == @* ]] || return 1
      IPREFIX+=@
      PREFIX=${PREFIX#@}
      _files
      ;;
    *) return 1 ;;
  esac
}

_vantry-cli() {
  local cur=$PREFIX scope='' group='' command='' want='' name w entry i dashes=-
  local -a all
  # The words before the current one: the global options with their values, the group, the
  # command, the command's options with their values.
  for ((i = 2; i < CURRENT; i++)); do
)SH" + kScanWords + R"SH(
  if [[ -n $want ]]; then
    _vantry_cli_values $want
    return
  fi
  if [[ $cur == -* || ( -n $command && -z $cur ) ]]; then
    [[ $cur == --* ]] && dashes=--
    name=${cur#$dashes}
    if [[ $name == *=* ]]; then
      IPREFIX+=${PREFIX%%=*}=
      PREFIX=${PREFIX#*=}
      _vantry_cli_values "$(_vantry_cli_value_kind "$scope" "${name%%=*}")"
      return
    fi
    for entry in $(_vantry_cli_options "$scope"); do all+=("$dashes${entry%%=*}"); done
    (( $#all )) && compadd -- "${all[@]}"
    return
  fi
  if [[ -z $group ]]; then
    compadd -- $(_vantry_cli_groups)
  elif [[ -z $command ]]; then
    all=($(_vantry_cli_commands "$group"))
    (( $#all )) && compadd -- "${all[@]}"
  fi
}

if [[ ${funcstack[1]-} == _vantry-cli ]]; then
  _vantry-cli "$@"
elif (( ${+functions[compdef]} )); then
  compdef _vantry-cli vantry-cli
fi
)SH";

// A fish string in single quotes, where only the backslash and the quote itself are escaped.
std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += (c == '\t' || c == '\n') ? ' ' : c;
  }
  return out + "'";
}

std::string fishList(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& indent) {
  std::string out = indent + "printf '%s\\t%s\\n'";
  for (const auto& [word, description] : entries) out += " \\\n" + indent + "    " + word + " " + fishQuote(description);
  return out + "\n";
}

std::vector<std::pair<std::string, std::string>> fishOptions(const std::vector<OptionDoc>& options) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const OptionDoc& o : options) out.emplace_back(optionSpec(o), o.usage);
  return out;
}

const char* kFishLogic = R"SH(
# The kind of value option $argv[2] of scope $argv[1] takes: "=", "=d", "=f", "=@" or "=,A,B";
# nothing for a switch or an option the scope does not have.
function __vantry_cli_value_kind
    for line in (__vantry_cli_options $argv[1])
        set -l entry (string split -f1 \t -- $line)
        set -l name (string split -m1 -f1 = -- $entry)
        if test "$name" = "$argv[2]"
            string match -q -- '*=*' $entry
            and printf '%s' =(string split -m1 -f2 = -- $entry)
            return 0
        end
    end
end

# The values of kind $argv[1] that begin with $argv[2], each written after the prefix $argv[3].
function __vantry_cli_values
    set -l value $argv[2]
    set -l prefix $argv[3]
    switch $argv[1]
        case '=,*'
            for c in (string split , -- (string sub -s 3 -- $argv[1]))
                string match -q -- "$value*" $c; and printf '%s\n' $prefix$c
            end
        case =d
            __fish_complete_directories $value | string replace -r -- '^' $prefix
        case =f
            __fish_complete_path $value | string replace -r -- '^' $prefix
        case =@
            string match -q -- '@*' $value; or return 0
            __fish_complete_path (string sub -s 2 -- $value) | string replace -r -- '^' $prefix@
    end
end

function __vantry_cli_complete
    set -l before (commandline -opc)
    set -l cur (commandline -ct)
    set -e before[1]
    set -l scope ''
    set -l group ''
    set -l command ''
    set -l want ''
    # The words before the current one: the global options with their values, the group, the
    # command, the command's options with their values.
    for w in $before
        if test -n "$want"
            set want ''
            continue
        end
        test -z "$w"; and continue
        if string match -q -- '-*' $w
            set -l name (string replace -r -- '^--?' '' $w)
            string match -q -- '*=*' $name
            or set want (__vantry_cli_value_kind "$scope" $name)
            continue
        end
        if test -z "$group"
            set group $w
            set scope $w
        else if test -z "$command"
            set command $w
            set scope "$group $w"
        end
    end

    if test -n "$want"
        __vantry_cli_values $want "$cur" ''
    else if string match -q -- '-*' $cur; or begin test -n "$command"; and test -z "$cur"; end
        set -l dashes -
        string match -q -- '--*' $cur; and set dashes --
        set -l name (string replace -r -- '^--?' '' $cur)
        if string match -q -- '*=*' $name
            set -l option (string split -m1 -f1 = -- $name)
            set -l kind (__vantry_cli_value_kind "$scope" $option)
            set -l value (string split -m1 -f2 = -- $name)
            __vantry_cli_values "$kind" "$value" $dashes$option=
        else
            __vantry_cli_options "$scope" | string replace -r -- '^([^=\t]*)[^\t]*' $dashes'$1'
        end
    else if test -z "$group"
        __vantry_cli_groups
    else if test -z "$command"
        __vantry_cli_commands $group
    end
end

complete -c vantry-cli -f -a '(__vantry_cli_complete)'
)SH";

std::string header(const CommandModel& m, const char* shell) {
  return std::string("# ") + shell + " completion for vantry-cli " + m.version +
         ".\n# Made from the program's command tables when it is built; edit the generator, not this file.\n";
}

}  // namespace

std::string BashCompletion(const CommandModel& m) {
  return header(m, "bash") + "\n" + shellData(m, "printf '%s\\n'") + kBashLogic;
}

std::string ZshCompletion(const CommandModel& m) {
  return "#compdef vantry-cli\n" + header(m, "zsh") + "\n" + shellData(m, "print -rl --") + kZshLogic;
}

std::string FishCompletion(const CommandModel& m) {
  std::string out = header(m, "fish") + "\n";
  std::vector<std::pair<std::string, std::string>> groups;
  for (const GroupDoc& g : m.groups) groups.emplace_back(g.word, g.synopsis);
  out += "# The command groups.\nfunction __vantry_cli_groups\n" + fishList(groups, "    ") + "end\n\n";
  out += "# The commands of group $argv[1].\nfunction __vantry_cli_commands\n    switch $argv[1]\n";
  for (const GroupDoc& g : m.groups) {
    std::vector<std::pair<std::string, std::string>> leaves;
    for (const LeafDoc& l : g.leaves) leaves.emplace_back(l.word, l.synopsis);
    out += "        case " + g.word + "\n" + fishList(leaves, "            ");
  }
  out += "    end\nend\n\n";
  out += "# The options of scope $argv[1] (empty before the group, then the group, then the group and\n"
         "# the command) with their descriptions: NAME for a switch, NAME= for a value, NAME=d for a\n"
         "# directory, NAME=f for a file, NAME=@ for a text or \"@\" and a file, NAME=,A,B for one of the\n"
         "# words A and B.\n";
  out += "function __vantry_cli_options\n    switch $argv[1]\n";
  out += "        case ''\n" + fishList(fishOptions(m.globals), "            ");
  for (const GroupDoc& g : m.groups) out += "        case " + g.word + "\n" + fishList({{"help", kHelpUsage}}, "            ");
  for (const GroupDoc& g : m.groups)
    for (const LeafDoc& l : g.leaves)
      if (!l.options.empty())
        out += "        case '" + g.word + " " + l.word + "'\n" + fishList(fishOptions(l.options), "            ");
  out += "    end\nend\n";
  return out + kFishLogic;
}

}  // namespace vantry::docgen
