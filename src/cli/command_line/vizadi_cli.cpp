/*
 * Defines the vizadi command line as a tree of Command values that ties the arguments and help of
 * each command to the handler that runs it. build_vizadi_cli makes the root and calls one builder
 * per top-level command; the builders share small argument helpers and pass their long texts
 * through discussion. Commands that exist to hold subcommands use Runs::subcommand(), the others
 * bind a handler with ACTION. Definitions and handlers meet through the arg_id constants, so an
 * argument's id has to change on both sides together. No state is kept: each call builds the tree
 * anew from constants and tables.
 */
#include "src/cli/command_line/vizadi_cli.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/cli/completion_names.h"
#include "src/cli/console/version.h"
#include "src/cli/handlers/component_handlers.h"
#include "src/cli/handlers/run_handlers.h"
#include "src/cli/handlers/self_handlers.h"
#include "src/cli/handlers/show_handler.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/cli/handlers/update_handler.h"

namespace vizadi::cli {

// A row holds the flag's id, its help text and the relative path of the page. doc() turns every
// row into an argument in this order, so a new page needs a row here and a higher count: a 16th
// row under a count of 15 does not compile. The id's text also becomes the long name, so
// ArgId("error-codes") is given as --error-codes, and it must differ from the names of the
// command's other arguments.
const std::array<DocPage, 15> DOC_PAGES = {{
    {ArgId("book"), "The Velk Programming Language book", "book/index.html"},
    {ArgId("reference"), "The Velk Reference: the language's definition", "reference/index.html"},
    {ArgId("std"), "Standard library API documentation", "std/index.html"},
    {ArgId("core"), "The core library: the dependency-free base of the standard library", "core/index.html"},
    {ArgId("alloc"), "The alloc library: heap types for programs without the standard library", "alloc/index.html"},
    {ArgId("test"), "The test library behind `velkc --test`", "test/index.html"},
    {ArgId("macros"), "The macro library for writing procedural macros", "macros/index.html"},
    {ArgId("tolva"), "The Tolva Book: building and publishing packages", "tolva/index.html"},
    {ArgId("velkc"), "The velkc Book: the compiler's command line", "velkc/index.html"},
    {ArgId("velkdoc"), "The velkdoc Book: writing and generating documentation", "velkdoc/index.html"},
    {ArgId("examples"), "Velk by Example: small runnable programs", "examples/index.html"},
    {ArgId("editions"), "The Edition Guide: what changed between editions", "editions/index.html"},
    {ArgId("unsafe"), "The Unsafe Guide: raw pointers, layouts and foreign functions", "unsafe/index.html"},
    {ArgId("embedded"), "The Embedded Book: Velk on microcontrollers", "embedded/index.html"},
    {ArgId("error-codes"), "The index of the compiler's error codes", "error-codes/index.html"},
}};

namespace {

// After-help texts, their paragraphs apart by an empty line; `discussion`
// lays them out under "DISCUSSION:".

constexpr std::string_view VIZADI_DISCUSSION = R"(vizadi installs The Velk Programming Language from the official
release channels, enabling you to easily switch between stable,
beta, and nightly compilers and keep them updated. It makes
cross-compiling simpler with binary builds of the standard library
for common platforms.

If you are new to Velk consider running `vizadi doc --book` to
learn Velk.)";

constexpr std::string_view SHOW_DISCUSSION = R"(Shows the name of the active toolchain and the version of `velkc`.

If the active toolchain has installed support for additional
compilation targets, then they are listed as well.

If there are multiple toolchains installed then all installed
toolchains are listed as well.)";

constexpr std::string_view SHOW_ACTIVE_TOOLCHAIN_DISCUSSION = R"(Shows the name of the active toolchain.

This is useful for figuring out the active tool chain from
scripts.

You should use `velkc --print sysroot` to get the sysroot, or
`velkc --version` to get the toolchain version.)";

// The claim that this is an alias holds because install() and update() both bind handle_update.
// Binding another handler in either one would make the text untrue.
constexpr std::string_view INSTALL_DISCUSSION = R"(Installs a specific velk toolchain.

The 'install' command is an alias for 'vizadi update <toolchain>'.)";

// Describes the call with and without a toolchain, which is possible because update() declares
// that positional OPTIONAL. Text and declaration have to change together.
constexpr std::string_view UPDATE_DISCUSSION = R"(With no toolchain specified, the `update` command updates each of
the installed toolchains from the official release channels, then
updates vizadi itself.

If given a toolchain argument then `update` updates that
toolchain, the same as `vizadi toolchain install`.)";

constexpr std::string_view DEFAULT_DISCUSSION = R"(Sets the default toolchain to the one specified. If the toolchain
is not already installed then it is installed first.)";

// Indented lines keep their own four spaces and gain four more from discussion, so the name
// pattern and the examples stand eight columns in, deeper than the prose. Line breaks are kept as
// typed, since nothing in this code wraps a long line.
constexpr std::string_view TOOLCHAIN_DISCUSSION = R"(Many `vizadi` commands deal with *toolchains*, a single
installation of the Velk compiler. `vizadi` supports multiple
types of toolchains. The most basic track the official release
channels: 'stable', 'beta' and 'nightly'; but `vizadi` can also
install toolchains from the official archives, for alternate host
platforms, and from local builds.

Standard release channel toolchain names have the following form:

    <channel>[-<date>][-<host>]

    <channel>       = stable|beta|nightly|<version>
    <date>          = YYYY-MM-DD
    <host>          = <target-triple>

'channel' is either a named release channel or an explicit version
number, such as '1.8.0'. Channel names can be optionally appended
with an archive date, as in 'nightly-2017-05-09', in which case
the toolchain is downloaded from the archive for that date.

Finally, the host may be specified as a target triple. This is
most useful for installing a 32-bit compiler on a 64-bit platform,
or for installing the [MSVC-based toolchain] on Windows. For
example:

    $ vizadi toolchain install stable-x86_64-pc-windows-msvc

For convenience, elements of the target triple that are omitted
will be inferred, so the above could be written:

    $ vizadi default stable-msvc

vizadi can also manage symlinked local toolchain builds, which are
often used to for developing Velk itself. For more information see
`vizadi toolchain help link`.)";

constexpr std::string_view TOOLCHAIN_LINK_DISCUSSION =
    R"('toolchain' is the custom name to be assigned to the new toolchain.
Any name is permitted as long as it does not fully match an initial
substring of a standard release channel. For example, you can use
the names 'latest' or '2017-04-01' but you cannot use 'stable' or
'beta-i686' or 'nightly-x86_64-unknown-linux-gnu'.

'path' specifies the directory where the binaries and libraries for
the custom toolchain can be found. For example, when used for
development of Velk itself, toolchains can be linked directly out of
the build directory. After building, you can test out different
compiler versions as follows:

    $ vizadi toolchain link latest-stage1 build/x86_64-unknown-linux-gnu/stage1
    $ vizadi override set latest-stage1

If you now compile a crate in the current directory, the custom
toolchain 'latest-stage1' will be used.)";

constexpr std::string_view OVERRIDE_DISCUSSION = R"(Overrides configure vizadi to use a specific toolchain when
running in a specific directory.

Directories can be assigned their own Velk toolchain with `vizadi
override`. When a directory has an override then any time `velkc`
or `tolva` is run inside that directory, or one of its child
directories, the override toolchain will be invoked.

To pin to a specific nightly:

    $ vizadi override set nightly-2014-12-18

Or a specific stable release:

    $ vizadi override set 1.0.0

To see the active toolchain use `vizadi show`. To remove the
override and use the default toolchain again, `vizadi override
unset`.)";

constexpr std::string_view OVERRIDE_UNSET_DISCUSSION =
    R"(If `--path` argument is present, removes the override toolchain
for the specified directory. If `--nonexistent` argument is
present, removes the override toolchain for all nonexistent
directories. Otherwise, removes the override toolchain for the
current directory.)";

constexpr std::string_view RUN_DISCUSSION = R"(Configures an environment to use the given toolchain and then runs
the specified program. The command may be any program, not just
velkc or tolva. This can be used for testing arbitrary toolchains
without setting an override.

Commands explicitly proxied by `vizadi` (such as `velkc` and
`tolva`) also have a shorthand for this available. The toolchain
can be set by using `+toolchain` as the first argument. These are
equivalent:

    $ tolva +nightly build

    $ vizadi run nightly tolva build)";

constexpr std::string_view DOC_DISCUSSION = R"(Opens the documentation for the currently active toolchain with
the default browser.

By default, it opens the documentation index. Use the various
flags to open specific pieces of documentation.)";

// The raw string matters here: paths such as `PS C:\>` keep their backslashes without escapes. The
// text may hold a closing parenthesis, as in `$(brew --prefix)/etc`, but not one directly followed
// by a double quote, which would end the literal.
constexpr std::string_view COMPLETIONS_DISCUSSION = R"(One can generate a completion script for `vizadi` that is
compatible with a given shell. The script is output on `stdout`
allowing one to re-direct the output to the file of their
choosing. Where you place the file will depend on which shell, and
which operating system you are using. Your particular
configuration may also determine where these scripts need to be
placed.

Here are some common set ups for the three supported shells under
Unix and similar operating systems (such as GNU/Linux).

BASH:

Completion files are commonly stored in `/etc/bash_completion.d/` for
system-wide commands, but can be stored in in
`~/.local/share/bash_completion/completions` for user-specific commands.
Run the command:

    $ mkdir -p ~/.local/share/bash_completion/completions
    $ vizadi completions bash >> ~/.local/share/bash_completion/completions/vizadi

This installs the completion script. You may have to log out and
log back in to your shell session for the changes to take affect.

BASH (macOS/Homebrew):

Homebrew stores bash completion files within the Homebrew directory.
With the `bash-completion` brew formula installed, run the command:

    $ mkdir -p $(brew --prefix)/etc/bash_completion.d
    $ vizadi completions bash > $(brew --prefix)/etc/bash_completion.d/vizadi.bash-completion

FISH:

Fish completion files are commonly stored in
`$HOME/.config/fish/completions`. Run the command:

    $ mkdir -p ~/.config/fish/completions
    $ vizadi completions fish > ~/.config/fish/completions/vizadi.fish

This installs the completion script. You may have to log out and
log back in to your shell session for the changes to take affect.

ZSH:

ZSH completions are commonly stored in any directory listed in
your `$fpath` variable. To use these completions, you must either
add the generated script to one of those directories, or add your
own to this list.

Adding a custom directory is often the safest bet if you are
unsure of which directory to use. First create the directory; for
this example we'll create a hidden directory inside our `$HOME`
directory:

    $ mkdir ~/.zfunc

Then add the following lines to your `.zshrc` just before
`compinit`:

    fpath+=~/.zfunc

Now you can install the completions script using the following
command:

    $ vizadi completions zsh > ~/.zfunc/_vizadi

You must then either log out and log back in, or simply run

    $ exec zsh

for the new completions to take affect.

CUSTOM LOCATIONS:

Alternatively, you could save these files to the place of your
choosing, such as a custom directory inside your $HOME. Doing so
will require you to add the proper directives, such as `source`ing
inside your login script. Consult your shells documentation for
how to add such directives.

POWERSHELL:

The powershell completion scripts require PowerShell v5.0+ (which
comes Windows 10, but can be downloaded separately for windows 7
or 8.1).

First, check if a profile has already been set

    PS C:\> Test-Path $profile

If the above command returns `False` run the following

    PS C:\> New-Item -path $profile -type file -force

Now open the file provided by `$profile` (if you used the
`New-Item` command it will be
`${env:USERPROFILE}\Documents\WindowsPowerShell\Microsoft.PowerShell_profile.ps1`

Next, we either save the completions file into our profile, or
into a separate file and source it inside our profile. To save the
completions into our profile simply use

    PS C:\> vizadi completions powershell >> ${env:USERPROFILE}\Documents\WindowsPowerShell\Microsoft.PowerShell_profile.ps1

TOLVA:

Vizadi can also generate a completion script for `tolva`. The script output
by `vizadi` will source the completion script distributed with your default
toolchain. Not all shells are currently supported. Here are examples for
the currently supported shells.

BASH:

    $ vizadi completions bash tolva >> ~/.local/share/bash_completion/completions/tolva

ZSH:

    $ vizadi completions zsh tolva > ~/.zfunc/_tolva)";

// Walks the text line by line and starts each line with its own newline, so the result has no
// newline at the end. For "a\n\nb" it gives "DISCUSSION:", then "    a", an empty line and "
// b". An empty text gives the heading alone.
std::string discussion(std::string_view paragraphs) {
  std::string text = "DISCUSSION:";
  // A text that ends in a newline leaves nothing after the last remove_prefix, so the loop stops
  // here without adding an empty line.
  while (!paragraphs.empty()) {
    auto end = paragraphs.find('\n');
    // On the last line `end` is npos, and substr then takes all that remains.
    std::string_view line = paragraphs.substr(0, end);
    // An empty line gets no indent, which keeps trailing spaces out of the help text.
    text += line.empty() ? "\n" : "\n    ";
    text += line;
    // Has to come before the remove_prefix below: npos + 1 wraps round to 0, which would remove
    // nothing and repeat the last line forever.
    if (end == std::string_view::npos) break;
    // The extra 1 drops the newline itself; without it the next round would find that newline at
    // position 0 and never get past it.
    paragraphs.remove_prefix(end + 1);
  }
  return text;
}

// Names for the two bool parameters of positional and toolchain_positional, whose order is
// required first, multiple second. Both are plain bools, so the compiler accepts a swapped pair;
// at the call, (REQUIRED, ONE) shows what (true, false) would hide.
constexpr bool REQUIRED = true;
constexpr bool OPTIONAL = false;
constexpr bool MANY = true;
constexpr bool ONE = false;

// Takes the long name from the id's text, so renaming an id also renames what users type.
// Arguments that need a short name, or no long name, are written out in full instead, as VERBOSE
// and NO_PROMPT are below.
Arg flag(ArgId id, std::string help = {}) {
  return {.id = id, .kind = ArgKind::Flag, .long_name = std::string(id.text()), .help = std::move(help)};
}

// Names the argument as flag does, but with a kind that carries a value. Without a help text the
// help stays empty, as for TARGET in component().
Arg option(ArgId id, std::string help = {}) {
  return {.id = id, .kind = ArgKind::Option, .long_name = std::string(id.text()), .help = std::move(help)};
}

// Sets neither a long nor a short name, so the value is known by its place alone. The order of
// positionals in a command's args is therefore part of its syntax.
Arg positional(ArgId id, bool required, bool multiple, std::string help = {}) {
  return {.id = id, .kind = ArgKind::Positional, .help = std::move(help), .required = required, .multiple = multiple};
}

// Uses the same id as toolchain_option, so a handler looks up the toolchain under one id whichever
// form its command offers. A command should include just one of the two forms, or the id would
// stand for two arguments.
Arg toolchain_positional(bool required, bool multiple) {
  return positional(arg_id::TOOLCHAIN, required, multiple, std::string(TOOLCHAIN_NAME_HELP));
}

Arg toolchain_option() { return option(arg_id::TOOLCHAIN, std::string(TOOLCHAIN_NAME_HELP)); }

// The settings of a command with subcommands that it cannot run on its own.
constexpr CommandSettings GROUP = {.no_subcommand_version = true, .definition_order = true};

using enum Action::Kind;

// Unlike the pure groups, `show` has a handler of its own besides its subcommand: plain `vizadi
// show` runs handle_show, and `vizadi show active-toolchain` runs the other one. That is why it
// spells out its settings, though their values equal those of GROUP.
Command show() {
  // Designated initializers must follow the order in which Command declares its members, so a new
  // field goes in at its declared place, not at the end. Fields left out take their defaults.
  return {
      .name = "show",
      .runs = ACTION<handle_show, Listing>,
      .about = "Show the active and installed toolchains",
      .after_help = discussion(SHOW_DISCUSSION),
      .settings = {.no_subcommand_version = true, .definition_order = true},
      .subcommands = {{
          .name = "active-toolchain",
          .runs = ACTION<handle_show_active_toolchain, Listing>,
          .about = "Show the active toolchain",
          .after_help = discussion(SHOW_ACTIVE_TOOLCHAIN_DISCUSSION),
      }},
  };
}

// A hidden top-level form of `toolchain install`. It shares handle_update with that command and
// with `update`, so a change to the handler reaches all three. Their arguments differ: `toolchain
// install` defines no FORCE, and in `update` the toolchain may be missing.
Command install() {
  return {
      .name = "install",
      .runs = ACTION<handle_update>,
      .about = "Update Velk toolchains",
      .after_help = discussion(INSTALL_DISCUSSION),
      .settings = {.hidden = true},
      .args = {toolchain_positional(REQUIRED, MANY),
               flag(arg_id::NO_SELF_UPDATE, "Don't perform self-update when running the `vizadi install` command"),
               flag(arg_id::FORCE, "Force an update, even if some components are missing")},
  };
}

// A hidden top-level form of `toolchain uninstall`: both bind remove_toolchains and take one or
// more toolchains, so their args should stay alike.
Command uninstall() {
  return {
      .name = "uninstall",
      .runs = ACTION<remove_toolchains>,
      .about = "Uninstall Velk toolchains",
      .settings = {.hidden = true},
      .args = {toolchain_positional(REQUIRED, MANY)},
  };
}

// The toolchain is OPTIONAL and MANY, so handle_update can get none, one or several. None is a
// valid request here, to update everything that is installed, and must not be treated as an error.
Command update() {
  return {
      .name = "update",
      .runs = ACTION<handle_update>,
      .about = "Update Velk toolchains and vizadi",
      .after_help = discussion(UPDATE_DISCUSSION),
      .args = {toolchain_positional(OPTIONAL, MANY),
               flag(arg_id::NO_SELF_UPDATE, "Don't perform self update when running the `vizadi update` command"),
               flag(arg_id::FORCE, "Force an update, even if some components are missing")},
  };
}

// The underscore is there because `default` is a C++ keyword; the name users type is the string
// below. The toolchain is OPTIONAL, so handle_default also runs for a bare `vizadi default` and
// has to expect no value.
Command default_() {
  return {
      .name = "default",
      .runs = ACTION<handle_default>,
      .about = "Set the default toolchain",
      .after_help = discussion(DEFAULT_DISCUSSION),
      .args = {toolchain_positional(OPTIONAL, ONE)},
  };
}

// Holds the full forms of the hidden `install` and `uninstall` commands, bound to the same
// handlers. In `link` the name comes before the path: `toolchain link latest-stage1 build/stage1`
// gives TOOLCHAIN "latest-stage1" and PATH "build/stage1", and swapping the two args would swap
// the values.
Command toolchain() {
  return {
      .name = "toolchain",
      .runs = Runs::subcommand(),
      .about = "Modify or query the installed toolchains",
      .after_help = discussion(TOOLCHAIN_DISCUSSION),
      .settings = GROUP,
      .subcommands =
          {
              {.name = "list", .runs = ACTION<handle_toolchain_list, Listing>, .about = "List installed toolchains"},
              {.name = "install",
               .runs = ACTION<handle_update>,
               .aliases = {"update", "add"},
               .about = "Install or update a given toolchain",
               .args = {toolchain_positional(REQUIRED, MANY),
                        flag(arg_id::NO_SELF_UPDATE,
                             "Don't perform self update when running the `vizadi toolchain install` command")}},
              {.name = "uninstall",
               .runs = ACTION<remove_toolchains>,
               .aliases = {"remove"},
               .about = "Uninstall a toolchain",
               .args = {toolchain_positional(REQUIRED, MANY)}},
              {.name = "link",
               .runs = ACTION<handle_toolchain_link>,
               .about = "Create a custom toolchain by symlinking to a directory",
               .after_help = discussion(TOOLCHAIN_LINK_DISCUSSION),
               .args = {toolchain_positional(REQUIRED, ONE), positional(arg_id::PATH, REQUIRED, ONE)}},
          },
  };
}

// The toolchain is an option in all three subcommands, because the positional place of `add` and
// `remove` belongs to the targets and takes any number of them. A toolchain given there by
// position would be read as one more target.
Command target() {
  return {
      .name = "target",
      .runs = Runs::subcommand(),
      .about = "Modify a toolchain's supported targets",
      .settings = GROUP,
      .subcommands =
          {
              {.name = "list",
               .runs = ACTION<handle_target_list, Listing>,
               .about = "List installed and available targets",
               .args = {toolchain_option()}},
              {.name = "add",
               .runs = ACTION<handle_target_add>,
               .aliases = {"install"},
               .about = "Add a target to a Velk toolchain",
               .args = {positional(arg_id::TARGET, REQUIRED, MANY), toolchain_option()}},
              {.name = "remove",
               .runs = ACTION<handle_target_remove>,
               .aliases = {"uninstall"},
               .about = "Remove a target from a Velk toolchain",
               .args = {positional(arg_id::TARGET, REQUIRED, MANY), toolchain_option()}},
          },
  };
}

// TARGET is an option here but a positional in target(), under the same id. The components take
// the positional place, so both toolchain and target have to be named. `list` alone has the
// INSTALLED flag and takes no target.
Command component() {
  return {
      .name = "component",
      .runs = Runs::subcommand(),
      .about = "Modify a toolchain's installed components",
      .settings = GROUP,
      .subcommands =
          {
              {.name = "list",
               .runs = ACTION<handle_component_list, Listing>,
               .about = "List installed and available components",
               .args = {flag(arg_id::INSTALLED, "List only installed components"), toolchain_option()}},
              {.name = "add",
               .runs = ACTION<handle_component_add>,
               .about = "Add a component to a Velk toolchain",
               .args = {positional(arg_id::COMPONENT, REQUIRED, MANY), toolchain_option(), option(arg_id::TARGET)}},
              {.name = "remove",
               .runs = ACTION<handle_component_remove>,
               .about = "Remove a component from a Velk toolchain",
               .args = {positional(arg_id::COMPONENT, REQUIRED, MANY), toolchain_option(), option(arg_id::TARGET)}},
          },
  };
}

// PATH is an option with a single value here, while toolchain() has it as a positional and doc()
// as a flag. Code that reads this id has to know which command it serves. In `unset` both
// arguments may be absent, which stands for the current directory.
Command override_() {
  return {
      .name = "override",
      .runs = Runs::subcommand(),
      .about = "Modify directory toolchain overrides",
      .after_help = discussion(OVERRIDE_DISCUSSION),
      .settings = GROUP,
      .subcommands =
          {
              {.name = "list",
               .runs = ACTION<handle_override_list, Listing>,
               .about = "List directory toolchain overrides"},
              {.name = "set",
               .runs = ACTION<handle_override_set>,
               .aliases = {"add"},
               .about = "Set the override toolchain for a directory",
               .args = {toolchain_positional(REQUIRED, ONE), option(arg_id::PATH, "Path to the directory")}},
              {.name = "unset",
               .runs = ACTION<handle_override_unset>,
               .aliases = {"remove"},
               .about = "Remove the override toolchain for a directory",
               .after_help = discussion(OVERRIDE_UNSET_DISCUSSION),
               .args = {option(arg_id::PATH, "Path to the directory"),
                        flag(arg_id::NONEXISTENT, "Remove override toolchain for all nonexistent directories")}},
          },
  };
}

// The order of the positionals decides the split: `vizadi run nightly tolva build` gives TOOLCHAIN
// "nightly" and COMMAND "tolva", "build". The toolchain must stay ONE and come first, because with
// MANY there would be no telling where the command starts. COMMAND stays last so that it can take
// all the remaining words, and trailing_values is set for this command alone.
Command run() {
  return {
      .name = "run",
      .runs = ACTION<handle_run>,
      .about = "Run a command with an environment configured for a given toolchain",
      .after_help = discussion(RUN_DISCUSSION),
      .settings = {.trailing_values = true},
      .args = {flag(arg_id::INSTALL, "Install the requested toolchain if needed"), toolchain_positional(REQUIRED, ONE),
               positional(arg_id::COMMAND, REQUIRED, MANY)},
  };
}

// COMMAND is a single name here, whereas run() uses the same id for a whole command line of
// several words.
Command which() {
  return {
      .name = "which",
      .runs = ACTION<handle_which>,
      .about = "Display which binary will be run for a given command",
      .args = {positional(arg_id::COMMAND, REQUIRED, ONE)},
  };
}

// Starts from a fixed part and then adds the table's pages, so the 15 rows give 17 arguments: the
// PATH flag, the pages in table order, and the toolchain option.
Command doc() {
  Command doc{
      .name = "doc",
      .runs = ACTION<handle_doc>,
      .aliases = {"docs"},
      .about = "Open the documentation for the current toolchain",
      .after_help = discussion(DOC_DISCUSSION),
      .args = {flag(arg_id::PATH, "Only print the path to the documentation")},
      .group = ArgGroup{.id = "page"},
  };
  // Each page goes in twice, as an argument and as a member of the "page" group. The two pushes
  // belong together: a page missing from the second would parse as a flag but stand outside the
  // group.
  for (const auto& page : DOC_PAGES) {
    doc.args.push_back(flag(page.flag, std::string(page.description)));
    // The arrow is valid because the initializer above has already given `group` a value; dropping
    // the group there means dropping this line too.
    doc.group->members.push_back(page.flag);
  }
  // Added after the loop and not to the group, as with the PATH flag, so both can be combined with
  // a page.
  doc.args.push_back(toolchain_option());
  return doc;
}

// `uninstall` writes its NO_PROMPT argument out in full because flag() would also give it a long
// name; it is known as -y alone, as in the installer. `upgrade-data` is the one command bound with
// BeforeMetadataCheck, a kind to keep when its handler is replaced.
Command self() {
  return {
      .name = "self",
      .runs = Runs::subcommand(),
      .about = "Modify the vizadi installation",
      .settings = GROUP,
      .subcommands =
          {
              {.name = "update", .runs = ACTION<handle_self_update>, .about = "Download and install updates to vizadi"},
              {.name = "uninstall",
               .runs = ACTION<handle_self_uninstall>,
               .about = "Uninstall vizadi.",
               .args = {{.id = arg_id::NO_PROMPT, .kind = ArgKind::Flag, .short_name = 'y'}}},
              {.name = "upgrade-data",
               .runs = ACTION<handle_upgrade_data, BeforeMetadataCheck>,
               .about = "Upgrade the internal data format."},
          },
  };
}

// A group with one subcommand so far, hence the double braces: the outer pair is the list, the
// inner pair its single Command. It does not use GROUP, so its settings are the defaults of
// CommandSettings.
Command set() {
  return {
      .name = "set",
      .runs = Runs::subcommand(),
      .about = "Alter vizadi settings",
      .subcommands = {{
          .name = "default-host",
          .runs = ACTION<handle_set_default_host>,
          .about = "The triple used to identify toolchains when not specified",
          .args = {positional(arg_id::HOST_TRIPLE, REQUIRED, ONE)},
      }},
  };
}

// The shells as `completions` offers them, which is not their own order.
constexpr std::array OFFERED_SHELLS = {CompletionShell::Zsh, CompletionShell::Bash, CompletionShell::Fish,
                                       CompletionShell::PowerShell, CompletionShell::Elvish};
// Checks at compile time that OFFERED_SHELLS is a reordering of COMPLETION_SHELLS. A shell added
// to that table but not offered makes the lengths differ, and Zsh listed twice in place of Bash
// makes the elements differ; either one stops the build.
static_assert(
    [] {
      // Sorts a copy, since the constexpr array itself cannot be changed and its order is the one
      // to offer.
      auto sorted = OFFERED_SHELLS;
      std::ranges::sort(sorted);
      // Compares with the table as it stands, so COMPLETION_SHELLS itself has to list its shells
      // in ascending enum order. The projection picks the shell out of each table row.
      return std::ranges::equal(sorted, COMPLETION_SHELLS, {}, {}, &CompletionShellNames::shell);
    }(),
    "completions offers every shell once");

// Both arguments are OPTIONAL to the parser; a call without any is covered by
// arg_required_else_help. They are built as locals first because the loops fill their value lists,
// and are moved into the definition at the end.
Command completions() {
  Arg shell = positional(arg_id::SHELL, OPTIONAL, ONE);
  Arg command = positional(arg_id::COMMAND, OPTIONAL, ONE);
  // One pass fills both lists, so each shell that can be chosen also has its default rule. The
  // five shells give five possible values and five rules.
  for (auto offered : OFFERED_SHELLS) {
    const std::string name(completion_shell_name(offered));
    shell.possible_values.push_back(name);
    // Makes COMMAND default to "vizadi" once a shell is given: `vizadi completions zsh` acts as
    // `vizadi completions zsh vizadi`. With no shell no rule matches, and COMMAND stays without a
    // value. The default is a literal, so it does not follow a renamed completion target.
    command.defaults_if.push_back({.other = arg_id::SHELL, .equals = name, .value = "vizadi"});
  }
  // Restricts COMMAND to the names in COMPLETION_TARGETS, so a new target is accepted here without
  // a change to this function.
  for (const auto& target : COMPLETION_TARGETS) command.possible_values.emplace_back(target.name);
  return {
      .name = "completions",
      .runs = ACTION<handle_completions>,
      .about = "Generate completion scripts for your shell",
      .after_help = discussion(COMPLETIONS_DISCUSSION),
      .settings = {.arg_required_else_help = true},
      .args = {std::move(shell), std::move(command)},
  };
}

}  // namespace

// A new top-level command takes effect only when its builder is called in the subcommands list.
// With definition_order set, the position in that list matters as well. VERBOSE is defined on the
// root alone, and so is the version text, which is rendered on each call.
Command build_vizadi_cli() {
  return {
      .name = "vizadi",
      .runs = Runs::subcommand(),
      .about = "The Velk toolchain installer",
      .after_help = discussion(VIZADI_DISCUSSION),
      .version = render_version_text(),
      .settings = {.no_subcommand_version = true, .definition_order = true},
      .args = {{.id = arg_id::VERBOSE,
                .kind = ArgKind::Flag,
                .short_name = 'v',
                .long_name = "verbose",
                .help = "Enable verbose output"}},
      .subcommands = {show(), install(), uninstall(), update(), default_(), toolchain(), target(), component(),
                      override_(), run(), which(), doc(), self(), set(), completions()},
  };
}

}  // namespace vizadi::cli
