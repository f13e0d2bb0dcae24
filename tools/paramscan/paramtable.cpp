// Build step: writes the table of names "ravex-runs check" knows, from the sources of the
// kernel and of each program's application.
//   ravex-param-table OUT.cpp KERNEL_DIR PROGRAM=APP_DIR...
#include <cstdio>
#include <fstream>
#include <string>

#include "paramscan.h"

static std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

static void write_words(std::ofstream &out, const std::string &array,
                        const std::set<std::string> &words) {
    out << "static const char *const " << array << "[] = {\n";
    for (const std::string &word : words) out << "    " << quoted(word) << ",\n";
    out << "    nullptr,\n};\n\n";
}

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fputs("usage: ravex-param-table OUT.cpp KERNEL_DIR PROGRAM=APP_DIR...\n", stderr);
        return 2;
    }
    const std::string kernel = argv[2];
    std::ofstream out(std::string(argv[1]) + ".tmp");
    out << "// Written by ravex-param-table from the sources; do not edit.\n"
        << "#include \"known.h\"\n\n";
    std::string programs;
    for (int i = 3; i < argc; i++) {
        const std::string program_and_folder = argv[i];
        const size_t equals = program_and_folder.find('=');
        if (equals == std::string::npos) return 2;
        std::vector<std::string> files = scan_sources_in(kernel);
        const std::vector<std::string> app = scan_sources_in(program_and_folder.substr(equals + 1));
        files.insert(files.end(), app.begin(), app.end());
        const std::string tag = std::to_string(i - 3);
        out << "static const known_parameter parameters_" << tag << "[] = {\n";
        for (const auto &[name, reader] : scan_parameter_names(files))
            out << "    {" << quoted(name) << ", " << reader << "},\n";
        out << "    {nullptr, 0},\n};\n\n";
        write_words(out, "primitives_" + tag, scan_primitive_names(app));
        programs += "    {" + quoted(program_and_folder.substr(0, equals)) + ", parameters_" + tag +
                    ", primitives_" + tag + "},\n";
    }
    out << "const known_program known_programs[] = {\n" << programs
        << "    {nullptr, nullptr, nullptr},\n};\n\n";
    write_words(out, "options", scan_option_names(kernel));
    write_words(out, "select_methods", scan_table_names(kernel + "/select.cpp"));
    write_words(out, "operators", scan_table_names(kernel + "/change.cpp"));
    out << "const char *const *const known_options = options;\n"
        << "const char *const *const known_select_methods = select_methods;\n"
        << "const char *const *const known_operators = operators;\n";
    out.close();
    if (!out) return 1;
    return std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]) == 0 ? 0 : 1;
}
