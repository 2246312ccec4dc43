"""kvcfg through pipes: a table of dialogues, each with its answers, the whole
standard output and standard error, the exit status and kelvane.cfg after."""

import os
import shutil
import resource
import signal

from kvtest import SKIP, WAIT, Case, compare_run, reachable_copy, root_part, run_table
from product import VERSION

HEADER = f"Configuration Description -- Kelvane {VERSION} -- Brennick, Inc. -- v1.0\n".encode()
FIXED = b"lc7\ncom1\nnone\ncom1\nnone\ncom1\n"
BLANKS = b" " * 20
VGA_LABEL = b"VGA (IBM Video Graphics Array or compatible)"
VMI_LABEL = b"Vermont (IM1024, Cobra, Cobra Plus)"
ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def cfg(display, line2=BLANKS):
    return HEADER + line2 + b"\n" + FIXED + display + b"\n"


NOT_CONFIGURED = (b"Kelvane has not been configured.  You must specify\n"
                  b"the devices to which Kelvane will interface.\n\n")
NOT_PROPERLY = (b"Kelvane is not properly configured.  You must\n"
                b"specify the devices to which Kelvane will interface\n"
                b"before proceeding.\n\n")
PRESS = b"-- Press ENTER to continue --\n\n"
LIST = b" 1.  " + VGA_LABEL + b"\n 2.  " + VMI_LABEL + b"\n"
DISPLAYS = b"Available video displays:\n\n" + LIST
INVALID = b"Invalid selection.\n"
ENTER = b"\nEnter Selection<0>: "
CONFIG_MENU = (b"Configuration Menu\n\n 0.  Exit to Main Menu\n 1.  Show current configurations\n"
               b" 2.  Configure video display\n" + ENTER)
MAIN_MENU = b"Main Menu\n\n 0.  Enter Kelvane\n 1.  Exit\n 2.  Configure Kelvane\n" + ENTER
PAUSE = b"\n-- Press ENTER to continue --"
ENDING = b"Ending Session.\n"
BREAK_CONFIGURED = b"\n" + ENDING
BREAK_FIRST = (b"\n\nInitial Configuration must be completed before Kelvane\n"
               b"can execute.\n" + BREAK_CONFIGURED)


def select(default):
    return b"\nSelect device # or ? to repeat list<%d>: " % default


def banner(version=b"3.1"):
    return (b"\n\n\n\nKelvane\nVersion " + version + b" \n"
            b"Solid modelling for the personal computer\n"
            b"Copyright (c) Brennick, Inc.  All rights reserved.\n\n\n\n")


def show(label):
    return b"\nCurrent Kelvane Configuration\n\nVideo display:     " + label + b"\n"


def keep(label):
    return (show(label) + b"\nIf you answer N to the following question, all configuration"
            b"\nchanges you have made will be discarded.\n\nKeep configuration changes?<Y> ")


def first(label=VGA_LABEL, default=1, version=b"3.1", answer_prompts=b""):
    """A first configuration up to the configuration menu."""
    return DISPLAYS + select(default) + answer_prompts + banner(version) + show(label) + PAUSE


# ---- what the file must be afterwards ------------------------------------

def file_is(want):
    def check(directory):
        path = os.path.join(directory, "kelvane.cfg")
        if not os.path.isfile(path):
            return "kelvane.cfg missing"
        with open(path, "rb") as f:
            got = f.read()
        return None if got == want else f"kelvane.cfg is {got!r}, want {want!r}"
    return check


def no_file(directory):
    path = os.path.join(directory, "kelvane.cfg")
    return "kelvane.cfg still there" if os.path.lexists(path) else None


def only(*names):
    """Nothing but these entries in the directory: no temporary file left."""
    def check(directory):
        got = sorted(os.listdir(directory))
        return None if got == sorted(names) else f"directory holds {got}"
    return check


def all_of(*checks):
    def check(directory):
        for c in checks:
            e = c(directory)
            if e:
                return e
        return None
    return check


ARGS = ["-v", "3.1"]
ARGV0 = "./kvcfg"


def dialogue(name, answers, stdout, status, after, old=None, stderr=b"", args=ARGS, **kw):
    files = {"kelvane.cfg": old} if old is not None else {}
    return Case(name, args, stdout, stderr, status, files=files, stdin=answers,
                check=after, argv0=ARGV0, **kw)


def configured(name, answers, stdout, status, after, old=cfg(b"vga"), **kw):
    return dialogue(name, answers, stdout, status, after, old=old, **kw)


# First configurations: pause, display answer, pause, configuration menu.
FIRST_VGA = b"\n\n\n0\n"
FIRST_DONE = NOT_CONFIGURED + PRESS + first() + CONFIG_MENU + MAIN_MENU

CASES = [
    # Start-up failures and the command line.
    Case("no argument", [], b"", b"usage: ./kvcfg -v version\n", 1, argv0=ARGV0, check=no_file),
    Case("unknown option", ["-x"], b"", b"Invalid argument 'x'.\nusage: ./kvcfg -v version\n", 1,
         argv0=ARGV0, check=no_file),
    Case("-v without a value", ["-v"], b"", b"Invalid argument 'v'.\nusage: ./kvcfg -v version\n", 1,
         argv0=ARGV0, check=no_file),
    Case("-v with a dash value", ["-v", "-x"], b"", b"Invalid argument 'v'.\nusage: ./kvcfg -v version\n",
         1, argv0=ARGV0),
    dialogue("a word that is no option: empty version", FIRST_VGA + b"0\n",
             NOT_CONFIGURED + PRESS + first(version=b"") + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), args=["hello"]),
    dialogue("the last -v counts", FIRST_VGA + b"0\n",
             NOT_CONFIGURED + PRESS + first(version=b"2.0") + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), args=["-v", "1.0", "-v2.0"]),

    # First configuration: missing, invalid and unknown-display files.
    dialogue("first configuration from a missing file, no question asked", FIRST_VGA + b"0\n",
             FIRST_DONE, 0, all_of(file_is(cfg(b"vga")), only("kelvane.cfg"))),
    dialogue("first configuration choosing the Vermont board", b"\n2\n\n0\n1\n",
             NOT_CONFIGURED + PRESS + first(VMI_LABEL) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
             file_is(cfg(b"vmi"))),
    dialogue("a file of eight lines is not proper", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=HEADER + BLANKS + b"\n" + FIXED),
    dialogue("an empty file is not proper", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=b""),
    dialogue("a header of v0.9 is refused", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=cfg(b"vmi").replace(b"v1.0", b"v0.9")),
    dialogue("an unknown display in capitals", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=cfg(b"EGA"),
             stderr=b"Unknown video display type: ega!\n\n"),
    dialogue("an unknown display: every capital folded, @ and [ kept", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=cfg(b"@ZX" + ALPHABET + b"["),
             stderr=b"Unknown video display type: @zx" + ALPHABET.lower() + b"[!\n\n"),
    dialogue("a display with a trailing blank is unknown", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga")), old=cfg(b"vga "),
             stderr=b"Unknown video display type: vga !\n\n"),
    dialogue("the word of an invalid file's line 2 is kept", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga", b"keep")), old=HEADER + b"keep me\n"),
    dialogue("after the first save a later visit asks", FIRST_VGA + b"2\n2\n2\n0\n\n0\n",
             FIRST_DONE + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
             + MAIN_MENU, 0, file_is(cfg(b"vmi"))),
    dialogue("a first configuration with the display list asked again", b"\n?\n2\n\n0\n0\n",
             NOT_CONFIGURED + PRESS + first(VMI_LABEL, answer_prompts=LIST + select(1))
             + CONFIG_MENU + MAIN_MENU, 0, file_is(cfg(b"vmi"))),

    # The main menu's answers in a configured run.
    configured("main menu: blank enters", b"\n", MAIN_MENU, 0, file_is(cfg(b"vga"))),
    configured("main menu: a letter enters", b"x\n", MAIN_MENU, 0, file_is(cfg(b"vga"))),
    configured("main menu: 1x exits", b"1x\n", MAIN_MENU + ENDING, 1, file_is(cfg(b"vga"))),
    configured("main menu: 011 is 01, two digits at most: exits", b"011\n", MAIN_MENU + ENDING, 1,
               file_is(cfg(b"vga"))),
    configured("main menu: 3, 12 and -1 are invalid", b"3\n12\n-1\n1\n",
               MAIN_MENU + (INVALID + ENTER) * 3 + ENDING, 1, file_is(cfg(b"vga"))),
    configured("main menu: an answer of 100 characters", b"1" + b"x" * 99 + b"\n",
               MAIN_MENU + ENDING, 1, file_is(cfg(b"vga"))),
    configured("a file with CR LF and Ctrl-Z is valid", b"1\n", MAIN_MENU + ENDING, 1,
               file_is(cfg(b"vmi").replace(b"\n", b"\r\n") + b"\x1agarbage"),
               old=cfg(b"vmi").replace(b"\n", b"\r\n") + b"\x1agarbage"),

    # The configuration menu and the keep question.
    configured("Vermont chosen, N restores VGA and writes nothing", b"2\n2\n2\n0\nN\n2\n1\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + MAIN_MENU + CONFIG_MENU + show(VGA_LABEL) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
               all_of(file_is(cfg(b"vga", b"old-word") + b"tenth line\n"), only("kelvane.cfg")),
               old=cfg(b"vga", b"old-word") + b"tenth line\n"),
    configured("Vermont chosen, a blank answer keeps it", b"2\n2\n2\n0\n\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + MAIN_MENU + ENDING, 1, all_of(file_is(cfg(b"vmi")), only("kelvane.cfg"))),
    configured("keep question: n after blanks discards", b"2\n2\n2\n0\n  n\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + MAIN_MENU + ENDING, 1, file_is(cfg(b"vga"))),
    configured("keep question: any other answer keeps", b"2\n2\n2\n0\nmaybe\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + MAIN_MENU + ENDING, 1, file_is(cfg(b"vmi"))),
    configured("left without a change: no question, no write", b"2\n1\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + show(VMI_LABEL) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
               file_is(HEADER + b"x\nsmm\ncom3\nhp\nlp0\nwhat\never\nvmi\n"),
               old=HEADER + b"x\nsmm\ncom3\nhp\nlp0\nwhat\never\nvmi\n"),
    configured("the same display chosen again is no change", b"2\n2\n1\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
               file_is(cfg(b"vga", b"w")), old=cfg(b"vga", b"w")),
    configured("display list: blank keeps, 0 and 3 invalid, ? relists", b"2\n2\n0\n3\n?\n\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(2) + INVALID + select(2) + INVALID
               + select(2) + LIST + select(2) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
               file_is(cfg(b"vmi", b"w")), old=cfg(b"vmi", b"w")),
    configured("display list: a blank before ? keeps the default, no relisting", b"2\n2\n ?\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(2) + CONFIG_MENU + MAIN_MENU + ENDING, 1,
               file_is(cfg(b"vmi", b"w")), old=cfg(b"vmi", b"w")),
    configured("a save writes the first word of line 2 and the fixed lines 3 to 8", b"2\n2\n2\n0\n\n0\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + MAIN_MENU, 0, file_is(cfg(b"vmi", b"alpha")),
               old=HEADER + b"alpha beta\nsmm\ncom3\nhp\nlp0\nwhat\never\nvga\n"),
    configured("configuration menu: invalid answers", b"2\n5\n1\n0\n1\n",
               MAIN_MENU + CONFIG_MENU + INVALID + ENTER + show(VGA_LABEL) + CONFIG_MENU
               + MAIN_MENU + ENDING, 1, file_is(cfg(b"vga"))),

    # End of input at each kind of wait ends as a break does.
    dialogue("end of input at the first pause", b"", NOT_CONFIGURED + PRESS + BREAK_FIRST, 1, no_file),
    dialogue("end of input at the display list", b"\n",
             NOT_CONFIGURED + PRESS + DISPLAYS + select(1) + BREAK_FIRST, 1, no_file),
    dialogue("end of input at the pause after the banner", b"\n2\n",
             NOT_CONFIGURED + PRESS + first(VMI_LABEL) + BREAK_FIRST, 1, no_file),
    dialogue("end of input at the configuration menu", b"\n\n\n",
             NOT_CONFIGURED + PRESS + first() + CONFIG_MENU + BREAK_FIRST, 1, no_file),
    dialogue("end of input after the first save removes the file", FIRST_VGA,
             FIRST_DONE + BREAK_FIRST, 1, all_of(no_file, only())),
    dialogue("end of input with an invalid file removes it", b"",
             NOT_PROPERLY + PRESS + BREAK_FIRST, 1, no_file, old=b"junk\n"),
    configured("end of input at the main menu leaves the file", b"", MAIN_MENU + BREAK_CONFIGURED, 1,
               file_is(cfg(b"vga"))),
    configured("end of input at the keep question leaves the file", b"2\n2\n2\n0\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL)
               + BREAK_CONFIGURED, 1, file_is(cfg(b"vga"))),
    configured("end of input in an answer without its line end", b"2\n2\n2",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + BREAK_CONFIGURED, 1,
               file_is(cfg(b"vga"))),
]


# ---- files that cannot be written ----------------------------------------

def make_cfg_directory(directory):
    os.mkdir(os.path.join(directory, "kelvane.cfg"))


def is_directory(directory):
    if not os.path.isdir(os.path.join(directory, "kelvane.cfg")):
        return "kelvane.cfg is no longer a directory"
    return only("kelvane.cfg")(directory)


def small_files():
    # A write past 40 bytes fails with EFBIG instead of killing the program.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))


CASES += [
    dialogue("kelvane.cfg is a directory", FIRST_VGA,
             NOT_CONFIGURED + PRESS + first() + CONFIG_MENU, 1, is_directory,
             setup=make_cfg_directory, stderr=b"Error opening ./kelvane.cfg\n"),
    configured("a write that fails keeps the old file", b"2\n2\n2\n0\n\n",
               MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL), 1,
               all_of(file_is(cfg(b"vga")), only("kelvane.cfg")),
               stderr=b"Error writing ./kelvane.cfg\n", preexec=small_files),
    dialogue("a first configuration whose write fails leaves no file", FIRST_VGA,
             NOT_CONFIGURED + PRESS + first() + CONFIG_MENU, 1, only(),
             stderr=b"Error writing ./kelvane.cfg\n", preexec=small_files),
]


def mode_is(want):
    def check(directory):
        got = os.stat(os.path.join(directory, "kelvane.cfg")).st_mode & 0o7777
        return None if got == want else f"kelvane.cfg has mode {got:o}, want {want:o}"
    return check


def umask(mask):
    return lambda: os.umask(mask)


CASES += [
    dialogue("an invalid file and a first save that fails: no file left", FIRST_VGA,
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU, 1, only(),
             stderr=b"Error writing ./kelvane.cfg\n", preexec=small_files, old=b"junk\n"),
    dialogue("a first configuration under umask 022 makes the file 0644", FIRST_VGA + b"0\n",
             FIRST_DONE, 0, all_of(file_is(cfg(b"vga")), mode_is(0o644)), preexec=umask(0o022)),
    dialogue("a first configuration under umask 027 makes the file 0640", FIRST_VGA + b"0\n",
             FIRST_DONE, 0, all_of(file_is(cfg(b"vga")), mode_is(0o640)), preexec=umask(0o027)),
]


def full_output():
    os.dup2(os.open("/dev/full", os.O_WRONLY), 1)


def closed_output():
    os.close(1)


def config_is_device(device):
    def setup(directory):
        os.symlink(device, os.path.join(directory, "kelvane.cfg"))
    return setup


def make_fifo(directory):
    os.mkfifo(os.path.join(directory, "kelvane.cfg"))


def regular_file_is(want):
    def check(directory):
        if os.path.islink(os.path.join(directory, "kelvane.cfg")):
            return "kelvane.cfg is still a link"
        return file_is(want)(directory)
    return check


OUTPUT_FULL = b"./kvcfg: error writing output: No space left on device\n"
OUTPUT_CLOSED = b"./kvcfg: error writing output: Bad file descriptor\n"
LONG_FIRST_LINE = b"\xff\xfe" * 3000 + b"\n" + cfg(b"vmi")

CASES += [
    # What else can stand in the place of kelvane.cfg or the answers.
    dialogue("kelvane.cfg a device that reads empty", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             regular_file_is(cfg(b"vga")), setup=config_is_device("/dev/null")),
    dialogue("kelvane.cfg a device without end", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             regular_file_is(cfg(b"vga")), setup=config_is_device("/dev/zero")),
    # Read in pieces of 79: the header is the first piece, line 2 the second.
    dialogue("kelvane.cfg a FIFO counts as a file that cannot be opened", FIRST_VGA + b"0\n",
             FIRST_DONE, 0, regular_file_is(cfg(b"vga")), setup=make_fifo),
    dialogue("a header line of 6000 characters", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga", (b"\xfe\xff" * 8)[:15])), old=LONG_FIRST_LINE),
    dialogue("binary garbage for a file", FIRST_VGA + b"0\n",
             NOT_PROPERLY + PRESS + first() + CONFIG_MENU + MAIN_MENU, 0,
             file_is(cfg(b"vga", bytes(range(128 + 79, 128 + 79 + 15)))),
             old=bytes(range(128, 256)) * 2 + b"\n" + bytes(range(128, 256)) + b"\n"),
    configured("main menu: an answer of 10000 characters", b"1" + b"x" * 9999 + b"\n",
               MAIN_MENU + ENDING, 1, file_is(cfg(b"vga"))),

    # Standard output that cannot be written: the dialogue never showed.
    configured("standard output on a full disk: entering fails", b"\n", b"", 1,
               file_is(cfg(b"vga")), stderr=OUTPUT_FULL, preexec=full_output),
    dialogue("standard output on a full disk: the first configuration is saved whole",
             FIRST_VGA + b"0\n", b"", 1, all_of(file_is(cfg(b"vga")), only("kelvane.cfg")),
             stderr=OUTPUT_FULL, preexec=full_output),
    configured("standard output closed: nothing touched", b"2\n2\n2\n0\n\n0\n", b"", 1,
               all_of(file_is(cfg(b"vga")), only("kelvane.cfg")), stderr=OUTPUT_CLOSED,
               preexec=closed_output),
    dialogue("standard output closed: no file made", FIRST_VGA + b"0\n", b"", 1, only(),
             stderr=OUTPUT_CLOSED, preexec=closed_output),
]


def deep_installation(bindir):
    """A program whose directory is longer than any DOS buffer: the file
    lies beside it, and a file of the same name in an ancestor is left be."""
    deep = os.path.join("a" * 60, "b" * 60, "kelvane")

    def setup(directory):
        os.makedirs(os.path.join(directory, deep))
        shutil.copy(os.path.join(bindir, "kvcfg"), os.path.join(directory, deep))
        for ancestor in (os.path.dirname(deep), os.path.dirname(os.path.dirname(deep))):
            with open(os.path.join(directory, ancestor, "kelvane.cfg"), "wb") as f:
                f.write(b"unrelated\n")

    def check(directory):
        for ancestor in (os.path.dirname(deep), os.path.dirname(os.path.dirname(deep))):
            with open(os.path.join(directory, ancestor, "kelvane.cfg"), "rb") as f:
                if f.read() != b"unrelated\n":
                    return f"the file in {ancestor[:8]}... was touched"
        return file_is(cfg(b"vga"))(os.path.join(directory, deep))

    return Case("a deep installation: the file beside the program, whole path", ARGS, FIRST_DONE,
                b"", 0, stdin=FIRST_VGA + b"0\n", setup=setup, check=check,
                argv0=os.path.join(".", deep, "kvcfg"))


def program_on_path(bindir):
    def setup(directory):
        os.mkdir(os.path.join(directory, "bin"))
        shutil.copy(os.path.join(bindir, "kvcfg"), os.path.join(directory, "bin"))

    def env(directory):
        return dict(os.environ, PATH=os.path.join(directory, "bin") + ":/usr/bin:/bin")

    def check(directory):
        if os.path.exists(os.path.join(directory, "kelvane.cfg")):
            return "the file was written into the working directory"
        return file_is(cfg(b"vga"))(os.path.join(directory, "bin"))

    return Case("started from PATH: the file lies beside the program", ARGS, FIRST_DONE, b"", 0,
                stdin=FIRST_VGA + b"0\n", argv0="kvcfg", setup=setup, env=env, check=check)


def program_past_a_non_executable(bindir):
    """PATH holds first a kvcfg that cannot be run, then an empty element,
    the working directory, where the real program lies: the file and the
    messages are those beside the real one."""
    def setup(directory):
        os.mkdir(os.path.join(directory, "bin"))
        with open(os.path.join(directory, "bin", "kvcfg"), "wb") as f:
            f.write(b"not a program\n")
        os.chmod(os.path.join(directory, "bin", "kvcfg"), 0o644)
        shutil.copy(os.path.join(bindir, "kvcfg"), directory)

    def env(directory):
        return dict(os.environ, PATH=os.path.join(directory, "bin") + "::/usr/bin:/bin")

    def beside(directory):
        if os.path.exists(os.path.join(directory, "bin", "kelvane.cfg")):
            return "the file was written beside the non-executable"
        return file_is(cfg(b"vga"))(directory)

    def nothing_beside(directory):
        return only("kvcfg")(os.path.join(directory, "bin")) or only("bin", "kvcfg")(directory)

    return [
        Case("PATH: an empty element, past a non-executable: the file beside the program",
             ARGS, FIRST_DONE, b"", 0, stdin=FIRST_VGA + b"0\n", argv0="kvcfg", setup=setup,
             env=env, check=beside),
        Case("PATH: an empty element, past a non-executable: the message names that file",
             ARGS, NOT_CONFIGURED + PRESS + first() + CONFIG_MENU,
             b"Error writing ./kelvane.cfg\n", 1, stdin=FIRST_VGA, argv0="kvcfg", setup=setup,
             env=env, check=nothing_beside, preexec=small_files),
    ]


def under_strace(bindir, case, strace_options):
    """A case run under strace, which injects a fault: the program copied
    into the case's directory and started there as ./kvcfg. The directory
    is checked without the copy."""
    import subprocess
    import tempfile
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        for name, data in case.files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        program = os.path.join(directory, "kvcfg")
        shutil.copy(os.path.join(bindir, "kvcfg"), program)
        p = subprocess.run(["strace", "-f", "-o", "/dev/null", *strace_options, "./kvcfg",
                            *case.args], input=case.stdin, capture_output=True, cwd=directory,
                           timeout=WAIT, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        os.unlink(program)
        errors = compare_run(p, case.stdout, case.stderr, case.status)
        e = case.check(directory)
        return errors + ([e] if e else [])
    finally:
        shutil.rmtree(directory, ignore_errors=True)


STRACE_CASES = [
    (configured("an fsync that fails keeps the old file", b"2\n2\n2\n0\n\n",
                MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL), 1,
                all_of(file_is(cfg(b"vga")), only("kelvane.cfg")),
                stderr=b"Error writing ./kelvane.cfg\n"),
     ["-e", "trace=fsync", "-e", "inject=fsync:error=EIO"]),
]


def strace_cases(bindir):
    if not shutil.which("strace"):
        return [], "strace missing"
    return [(case.name, under_strace(bindir, case, options)) for case, options in STRACE_CASES], None


def killed_while_saving(bindir):
    """kvcfg killed while it writes its save, and at the rename (strace
    sends the kill as the call begins): the old file whole and no other file
    left; a private file that the rename never took is removed by a later
    run once it is old."""
    import subprocess
    import tempfile
    import time
    if not shutil.which("strace"):
        return [], "strace missing"
    errors = []
    old = cfg(b"vga")
    change = b"2\n2\n2\n0\n\n1\n"   # choose the Vermont board, keep it, exit
    for call in ("fsync", "rename"):
        directory = tempfile.mkdtemp(prefix="kvtest.")
        try:
            shutil.copy(os.path.join(bindir, "kvcfg"), directory)
            with open(os.path.join(directory, "kelvane.cfg"), "wb") as f:
                f.write(old)
            # Whichever of rename, renameat and renameat2 the save makes.
            calls = "/^rename" if call == "rename" else call
            p = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", f"trace={calls}",
                                "-e", f"inject={calls}:signal=KILL",
                                os.path.join(directory, "kvcfg"), "-v", "3.1"],
                               input=change, capture_output=True, timeout=WAIT,
                               env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            with open(os.path.join(directory, "kelvane.cfg"), "rb") as f:
                if f.read() != old:
                    errors.append(f"killed at {call}: the old file changed")
            left = sorted(set(os.listdir(directory)) - {"kvcfg", "kelvane.cfg"})
            if call == "fsync" and left:
                errors.append(f"killed at fsync: {left} left behind")
            if call == "rename":
                if len(left) != 1:
                    errors.append(f"killed at rename: {left} (status {p.returncode})")
                    continue
                aged = time.time() - 120
                os.utime(os.path.join(directory, left[0]), (aged, aged))
                subprocess.run([os.path.join(directory, "kvcfg"), "-v", "3.1"], input=b"1\n",
                               capture_output=True, timeout=WAIT)
                if left[0] in os.listdir(directory):
                    errors.append("a later run left the old private file")
        finally:
            shutil.rmtree(directory, ignore_errors=True)
    return errors, None


NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def read_only_directory(directory):
    os.chmod(directory, 0o755)
    path = os.path.join(directory, "kelvane.cfg")
    if os.path.exists(path):
        os.chmod(path, 0o644)


def unprivileged_cases(bindir):
    """Cases run as an unprivileged user, which root switches to."""
    if not os.access(os.path.join(bindir, "kvcfg"), os.X_OK) or \
            any(not (os.stat(d).st_mode & 0o001) for d in _parents(bindir)):
        return [], f"{bindir} is not reachable for an unprivileged user"
    return [
        configured("read-only directory: the old file stays", b"2\n2\n2\n0\n\n",
                   MAIN_MENU + CONFIG_MENU + DISPLAYS + select(1) + CONFIG_MENU + keep(VMI_LABEL),
                   1, all_of(file_is(cfg(b"vga")), only("kelvane.cfg")),
                   stderr=b"Error opening ./kelvane.cfg\n", setup=read_only_directory,
                   preexec=as_nobody),
        dialogue("read-only directory: a first configuration cannot save", FIRST_VGA,
                 NOT_CONFIGURED + PRESS + first() + CONFIG_MENU, 1, only(),
                 stderr=b"Error opening ./kelvane.cfg\n", setup=read_only_directory,
                 preexec=as_nobody),
    ], None


def _parents(path):
    path = os.path.abspath(path)
    while True:
        yield path
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent


if __name__ == "__main__":
    import sys
    bindir = os.path.abspath(sys.argv[1])
    if root_part():
        reachable = os.path.dirname(reachable_copy(os.path.join(bindir, "kvcfg")))
        extra, reason = unprivileged_cases(reachable)
        if reason:
            print(f"skip: {reason}")
            sys.exit(SKIP)
        run_table("kvcfg", extra, reachable)
    left_out = 0
    problems, reason = killed_while_saving(bindir)
    if reason:
        print(f"skip the kill during a save: {reason}")
        left_out += 1
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        sys.exit(1)
    if not reason:
        print("ok   killed during a save: the old file whole, nothing left behind")
    faults, reason = strace_cases(bindir)
    if reason:
        print(f"skip the faults injected by strace: {reason}")
        left_out += 1
    for name, errors in faults:
        print(("FAIL " if errors else "ok   ") + name)
        for e in errors:
            print("  " + e.replace("\n", "\n  "))
    if any(errors for _, errors in faults):
        sys.exit(1)
    run_table("kvcfg", CASES + [program_on_path(bindir), deep_installation(bindir)]
              + program_past_a_non_executable(bindir), left_out=left_out)
