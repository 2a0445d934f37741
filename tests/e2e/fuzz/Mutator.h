#pragma once

// Seeded mutation of recorded client traffic. A seed knows where its parts
// end and where its length fields sit, so that cuts land on the edges the
// server's readers look at and lengths get the values that break framing.
// One input is a function of (run seed, port, input number) alone, so any
// one of them can be made again without the run before it.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quortest::fuzz {

// A big-endian length or count inside a seed.
struct LengthField {
    std::size_t offset = 0;
    unsigned width = 4;  // 1, 2 or 4 bytes
};

class Seed {
public:
    // A part of its own: a cut may end the seed at either side of it.
    Seed& Add(const std::string& bytes) {
        bytes_ += bytes;
        boundaries_.push_back(bytes_.size());
        return *this;
    }
    // A part whose length fields sit at these offsets inside it.
    Seed& Add(const std::string& bytes, const std::vector<LengthField>& lengths) {
        for (LengthField field : lengths) {
            field.offset += bytes_.size();
            lengths_.push_back(field);
        }
        return Add(bytes);
    }
    const std::string& Bytes() const { return bytes_; }
    const std::vector<std::size_t>& Boundaries() const { return boundaries_; }
    const std::vector<LengthField>& Lengths() const { return lengths_; }

private:
    std::string bytes_;
    std::vector<std::size_t> boundaries_;
    std::vector<LengthField> lengths_;
};

// How the client's side of a connection ends after its input.
enum class Ending { kClose, kReset, kHalfClosed, kLeftOpen };

struct Input {
    std::string bytes;
    Ending ending = Ending::kClose;
    std::string recipe;  // the mutations, for the report of a failure
};

class Mutator {
public:
    Mutator(std::uint64_t runSeed, unsigned port, std::uint64_t index)
        : random_(runSeed ^ (std::uint64_t{port} << 56) ^ (index * 0x9E3779B97F4A7C15ull)) {}

    std::uint64_t Below(std::uint64_t limit) { return limit == 0 ? 0 : random_() % limit; }
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }

    Input Mutate(const Seed& seed) {
        Input input;
        input.bytes = seed.Bytes();
        // Lengths first: their offsets hold until bytes move.
        if (!seed.Lengths().empty() && OneIn(2)) SetLength(seed, input);
        for (std::uint64_t n = 1 + Below(3); n > 0; --n) MutateBytes(seed, input);
        input.ending = static_cast<Ending>(Below(4));
        return input;
    }

private:
    std::string Garbage(std::size_t length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random_());
        return bytes;
    }

    static std::uint32_t Mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

    std::uint32_t LengthValue(std::uint32_t old, unsigned width) {
        const std::uint32_t max = Mask(width);
        switch (Below(7)) {
        case 0: return 0;
        case 1: return max;
        case 2: return old + 1;
        case 3: return old - 1;
        case 4: return max / 2 + 1;
        case 5: return width == 4 ? 0x01000001u : max - 1;  // just past the largest transaction
        default: return static_cast<std::uint32_t>(random_());
        }
    }

    void SetLength(const Seed& seed, Input& input) {
        const LengthField field = seed.Lengths()[Below(seed.Lengths().size())];
        std::uint32_t old = 0;
        for (unsigned i = 0; i < field.width; ++i)
            old = old << 8 | static_cast<unsigned char>(input.bytes[field.offset + i]);
        const std::uint32_t value = LengthValue(old, field.width) & Mask(field.width);
        for (unsigned i = 0; i < field.width; ++i)
            input.bytes[field.offset + i] = static_cast<char>(value >> 8 * (field.width - 1 - i));
        input.recipe += "length@" + std::to_string(field.offset) + "=" + std::to_string(value) + " ";
    }

    // A boundary of the seed, or a byte either side of it, within the input.
    std::size_t NearBoundary(const Seed& seed, const std::string& bytes) {
        const std::size_t edge = seed.Boundaries()[Below(seed.Boundaries().size())];
        const std::size_t at = edge + Below(3) - 1;
        return at > bytes.size() ? bytes.size() : at;
    }

    void MutateBytes(const Seed& seed, Input& input) {
        std::string& bytes = input.bytes;
        const std::size_t at = Below(bytes.size() + 1);
        switch (Below(8)) {
        case 0:
            if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << Below(8)));
            input.recipe += "flip@" + std::to_string(at) + " ";
            break;
        case 1: {
            const std::size_t length = 1 + Below(16);
            bytes.insert(at, Garbage(length));
            input.recipe += "insert@" + std::to_string(at) + "+" + std::to_string(length) + " ";
            break;
        }
        case 2: {
            const std::size_t length = 1 + Below(16);
            if (at < bytes.size()) bytes.erase(at, length);
            input.recipe += "delete@" + std::to_string(at) + "-" + std::to_string(length) + " ";
            break;
        }
        case 3: {
            const std::size_t cut = NearBoundary(seed, bytes);
            bytes.resize(cut);
            input.recipe += "cut@" + std::to_string(cut) + " ";
            break;
        }
        case 4: {
            // One part again and again, as a client in a loop would.
            const std::size_t end = NearBoundary(seed, bytes);
            const std::size_t begin = Below(end + 1);
            const std::string part = bytes.substr(begin, end - begin);
            const std::size_t times = 2 + Below(OneIn(8) ? 400 : 20);
            std::string repeated;
            for (std::size_t n = 0; n < times && repeated.size() < (1u << 20); ++n) repeated += part;
            bytes.insert(end, repeated);
            input.recipe += "repeat@" + std::to_string(begin) + ".." + std::to_string(end) + "x" + std::to_string(times) + " ";
            break;
        }
        case 5: {
            const std::size_t length = 1 + Below(OneIn(16) ? 65536 : 512);
            bytes.insert(at, Garbage(length));
            input.recipe += "garbage@" + std::to_string(at) + "+" + std::to_string(length) + " ";
            break;
        }
        case 6: {
            bytes = Garbage(1 + Below(256));
            input.recipe += "garbage-only ";
            break;
        }
        default:
            if (at < bytes.size()) bytes[at] = static_cast<char>(OneIn(2) ? 0 : 0xFF);
            input.recipe += "extreme@" + std::to_string(at) + " ";
            break;
        }
    }

    std::mt19937_64 random_;
};

}  // namespace quortest::fuzz
