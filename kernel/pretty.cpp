// pretty: the indented printed form of trees used by the best-of-run reports.
//
// Two prefix-order passes: the first gives every node a signed indentation (negative: go on on
// the current line; zero or positive: start a new line indented that far), the second prints.
//
// Parameters read: none.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel.h"

// Records the indentation of every node below the cursor. `column` is where the node's text
// starts; its arguments start just after the parent's name and opening parenthesis.
static void gen_indents(const tree_node *&cursor, int column, bool first, int *values, int &n) {
    const function_entry *row = cursor->entry;
    ++cursor;
    values[n++] = (first || row->arity == 0) ? -column : column;
    if (row->arity == 0) {
        if (row->ephem_gen)
            ++cursor;
        return;
    }
    const bool lazy = is_lazy_row(row);
    const int inner = column + static_cast<int>(std::strlen(row->name)) + 2;
    for (int j = 0; j < row->arity; ++j) {
        if (lazy)
            ++cursor;
        gen_indents(cursor, inner, j == 0, values, n);
    }
}

// The printed text is built here and written in one piece: a best-of-run report prints a whole
// tree every generation, and a stream call per name and blank costs more than the text.
static std::string printed;

static void pretty_print_tree_recurse(const tree_node *&cursor, const int *values, int &n) {
    const function_entry *row = cursor->entry;
    ++cursor;
    const int v = values[n++];
    if (v >= 0) {
        printed += '\n';
        printed.append(static_cast<size_t>(v), ' ');
    }
    if (row->arity == 0) {
        printed += ' ';
        if (row->ephem_gen) {
            printed += row->ephem_str(cursor->constant->value);
            ++cursor;
        } else {
            printed += row->name;
        }
        return;
    }
    printed += " (";
    printed += row->name;
    const bool lazy = is_lazy_row(row);
    for (int j = 0; j < row->arity; ++j) {
        if (lazy)
            ++cursor;
        pretty_print_tree_recurse(cursor, values, n);
    }
    printed += ')';
}

// Writes the tree in its indented form, then a line feed.
void pretty_print_tree(const tree_node *cells, FILE *file) {
    int *values = track_new_array<int>(tree_nodes(cells) + 1);
    const tree_node *cursor = cells;
    int n = 0;
    gen_indents(cursor, 0, true, values, n);
    cursor = cells;
    n = 0;
    printed.clear();
    pretty_print_tree_recurse(cursor, values, n);
    printed += '\n';
    std::fwrite(printed.data(), 1, printed.size(), file);
    track_free(values);
}

// Every tree under its name from the tree map.
void pretty_print_individual(const individual *ind, FILE *file) {
    for (int i = 0; i < tree_count; ++i) {
        std::fprintf(file, "%s:", tree_map[i].name);
        pretty_print_tree(ind->trees[i].cells, file);
    }
}

// Room for any double in fixed notation with the decimals a report asks for; more decimals
// than fit are cut.
constexpr int VALUE_TEXT_SIZE = 512;

const char *value_text(value_type value) {
    thread_local char text[VALUE_TEXT_SIZE];
    if constexpr (REAL_VALUES)
        std::snprintf(text, sizeof text, "%.*f", report_digits(), static_cast<double>(value));
    else
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return text;
}
