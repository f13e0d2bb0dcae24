// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

output_stream streams[MAX_OUTPUT_STREAMS];
int output_stream_count;
int detail_level;
char *global_basename;
void initialize_output_streams() { std::abort(); }
void open_output_streams() { std::abort(); }
void close_output_streams() { std::abort(); }
void flush_output_streams() { std::abort(); }
void oputs(int stream, int detail, const char *text) { std::abort(); }
void oprintf(int stream, int detail, const char *format, ...) { std::abort(); }
void error(int level, const char *format, ...) { std::abort(); }
[[noreturn]] void fatal(const char *format, ...) { std::abort(); }
void set_detail_level(int level) { std::abort(); }
int test_detail_level(int level) { std::abort(); }
FILE *output_filehandle(int stream) { std::abort(); }
void output_stream_open(int stream) { std::abort(); }
void output_stream_close(int stream) { std::abort(); }
