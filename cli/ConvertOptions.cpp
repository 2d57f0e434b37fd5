/*
 * Turns the words after a converting command into one ConvertOptions value or the text of a usage
 * error, and derives the conversion path from such a value. Parsing is one pass from left to right
 * that stops at the first problem, with ConvertSyntax deciding which options and how many inputs
 * the command takes. The input count and the environment's version are looked at only after the
 * pass, so a bad option is reported ahead of them.
 */
#include "cli/ConvertOptions.h"

#include <cstdlib>

namespace korvane::cli {

namespace {

// The environment's version is as much the user's word as the flag: one that is not a version
// is refused, not silently replaced by the default.
std::optional<std::string> environmentVersionProblem() {
    const char* value = std::getenv(SystemVersion::kEnvironmentVariable);
    // Unset and empty both count as no version given.
    if (value == nullptr || *value == '\0' || OperatingSystemVersion::parse(value))
        return std::nullopt;
    return std::string(SystemVersion::kEnvironmentVariable) + " \"" + value +
           "\" is not a system version such as 17.0";
}

}  // namespace

std::variant<ConvertOptions, std::string> parseConvertOptions(const std::vector<std::string>& args,
                                                              const ConvertSyntax& syntax) {
    ConvertOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        const bool isPathOption = arg == "--classic" || arg == "--wallpaper" || arg == "--system-version";
        // A lone "-" and an empty word are inputs, and after "--" so is everything: `-- --save`
        // yields an input named "--save". The empty test has to precede arg[0].
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-o") {
            if (!hasValue)
                return std::string("-o needs a folder");
            // Takes the next word whatever it looks like, so `-o --save` names a folder "--save";
            // moving i on keeps that word from being parsed again.
            options.outputDirectory = args[++i];
        } else if (arg == "--save") {
            options.save = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--yes" && syntax.yesOption) {
            options.yes = true;
        } else if (arg == "--reencode" && syntax.reencodeOption) {
            options.reencode = true;
        } else if (isPathOption && !syntax.pathOptions) {
            // Has to stand before the branches that accept these three options, which do not look
            // at syntax.pathOptions themselves.
            return std::string(syntax.command) + " always makes a classic pair; " + arg + " is not for it";
        } else if (arg == "--classic" || arg == "--wallpaper") {
            const ConversionPath path =
                arg == "--classic" ? ConversionPath::Classic : ConversionPath::Wallpaper;
            // Repeating the same flag is accepted; only the other one conflicts.
            if (options.path && *options.path != path)
                return std::string("--classic and --wallpaper exclude each other");
            options.path = path;
        } else if (arg == "--system-version") {
            if (!hasValue)
                return std::string("--system-version needs a version such as 17.0");
            options.systemVersion = OperatingSystemVersion::parse(args[++i]);
            // i already points at the value here, so the message quotes the version and not the
            // flag.
            if (!options.systemVersion)
                return "--system-version \"" + args[i] + "\" is not a system version such as 17.0";
        } else {
            return "unknown option " + arg;
        }
    }
    if (options.inputs.size() < syntax.minInputs || options.inputs.size() > syntax.maxInputs)
        return std::string(syntax.inputsProblem);
    if (auto problem = environmentVersionProblem())
        return *problem;
    return options;
}

ConversionPath conversionPath(const ConvertOptions& options) {
    if (options.path) {
        return *options.path;
    }
    const OperatingSystemVersion system = options.systemVersion.value_or(SystemVersion::current());
    return system >= OperatingSystemVersion{17, 0, 0} ? ConversionPath::Wallpaper : ConversionPath::Classic;
}

}  // namespace korvane::cli
