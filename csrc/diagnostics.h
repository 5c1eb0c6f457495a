// Where the diagnostic lines of a core go. The contract's entries print
// their lines on standard output and standard error; the javax layer's
// entries run the same cores and print nothing. A core takes one of the two
// values and prints only through it.
#ifndef QOR_DIAGNOSTICS_H
#define QOR_DIAGNOSTICS_H

enum class Channel { OUT, ERR };  // standard output, standard error

class Diagnostics {
public:
    static constexpr Diagnostics lines() { return Diagnostics(true); }
    static constexpr Diagnostics quiet() { return Diagnostics(false); }

    constexpr bool speaks() const { return speaks_; }

    // printf onto the channel, flushed at once; nothing when quiet.
    void say(Channel channel, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    constexpr explicit Diagnostics(bool speaks) : speaks_(speaks) {}
    bool speaks_;
};

// The two values, for callbacks that libpulse calls with the record alone:
// they are instantiated per value (template <const Diagnostics& D>).
inline constexpr Diagnostics SPOKEN = Diagnostics::lines();
inline constexpr Diagnostics QUIET = Diagnostics::quiet();

#endif
