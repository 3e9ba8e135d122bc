/*
 * Reads a passphrase from a descriptor, a file or the terminal and returns it in a string that the
 * caller is left to wipe with forget. All three ways end in the same line reader; the terminal way
 * wraps it in switching echo off and on again. The saved terminal settings are shared with a
 * signal handler, so only one prompt may run at a time.
 */
#include "passphrase.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <sodium.h>

namespace gs::release {

namespace {

// One line, read a byte at a time so that nothing after it is taken from the fd.
std::expected<std::string, std::string> read_line(int fd, const std::string& from) {
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t got = ::read(fd, &c, 1);
        // A signal that interrupts the read without ending the process is no error; the read is
        // tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            forget(line);
            return std::unexpected("the passphrase cannot be read from " + from);
        }
        // End of input closes the line as a newline does, so a file without a final newline works
        // and an empty one gives an empty string.
        if (got == 0 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    // Lets a file with CRLF line endings give the same passphrase as one with plain newlines.
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

// The terminal's settings while echo is off, put back should a signal end the process.
termios saved_terminal{};

void restore_terminal_and_die(int signal_number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    // The default action must be back before the signal is raised again: the process then ends by
    // that signal, instead of entering this handler once more.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::expected<std::string, std::string> ask_terminal(std::string_view prompt) {
    // Fills the settings that the handler restores, so it has to come before the handlers are
    // installed.
    if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        return std::unexpected(std::string("the terminal cannot be set to hide the passphrase"));
    }
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline is still echoed, so that the next output starts on a line of its own.
    quiet.c_lflag |= ECHONL;
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_die;
    struct sigaction previous[3]{};
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    // Installed before echo goes off and removed only after it is back, so that none of these
    // signals can leave the terminal silent in between.
    for (int i = 0; i < 3; ++i) {
        ::sigaction(signals[i], &restore, &previous[i]);
    }
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        for (int i = 0; i < 3; ++i) {
            ::sigaction(signals[i], &previous[i], nullptr);
        }
        return std::unexpected(std::string("the terminal cannot be set to hide the passphrase"));
    }
    (void)::write(STDERR_FILENO, prompt.data(), prompt.size());
    auto line = read_line(STDIN_FILENO, "the terminal");
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(signals[i], &previous[i], nullptr);
    }
    return line;
}

}  // namespace

// sodium_memzero is not optimized away as a plain memset before a clear could be; clear alone
// would only reset the length.
void forget(std::string& secret) {
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

std::expected<std::string, std::string> read_passphrase(const PassphraseSource& source, std::string_view prompt,
                                                        bool confirm) {
    if (source.fd && source.file) {
        return std::unexpected(std::string("give the passphrase by --passphrase-fd or by --passphrase-file, not both"));
    }
    if (source.fd) {
        // F_GETFD fails for a number that is not open, which gives a clearer message than a failed
        // read. The descriptor is left open, as it belongs to whoever passed it.
        if (*source.fd < 0 || ::fcntl(*source.fd, F_GETFD) < 0) {
            return std::unexpected("--passphrase-fd " + std::to_string(*source.fd) + " is not an open file descriptor");
        }
        return read_line(*source.fd, "file descriptor " + std::to_string(*source.fd));
    }
    if (source.file) {
        const int fd = ::open(source.file->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected("the passphrase file " + source.file->string() + " cannot be read");
        }
        auto line = read_line(fd, source.file->string());
        ::close(fd);
        return line;
    }
    if (::isatty(STDIN_FILENO) == 0) {
        return std::unexpected(
            std::string("no terminal to ask the passphrase on: give --passphrase-file FILE or --passphrase-fd N"));
    }
    auto first = ask_terminal(prompt);
    // `confirm` matters only here: a passphrase from a descriptor or file has already been
    // returned after one reading.
    if (!first || !confirm) {
        return first;
    }
    auto second = ask_terminal("The same passphrase again: ");
    if (!second) {
        forget(*first);
        return second;
    }
    // Compared before either is wiped; from here on only a matching first entry leaves the
    // function.
    const bool same = *first == *second;
    forget(*second);
    if (!same) {
        forget(*first);
        return std::unexpected(std::string("the two passphrases differ"));
    }
    return first;
}

}  // namespace gs::release
