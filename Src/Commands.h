// Core statements: control flow, assignment and declarations, DATA, PRINT and INPUT, and the program commands.
#pragma once

// Expands the stored line at p into its text in buf, at most size bytes (keywords in the
// OPTION CASE form); returns the next line.
constexpr int LLIST_SIZE = 1024;
unsigned char *llist(unsigned char *buf, unsigned char *p, int size = LLIST_SIZE);
// Lists the stored lines from p; without `all` it pauses after each full page.
void ListProgram(unsigned char *p, int all);
void ListNewLine(int *counter, int all);
// DATA read position.
extern unsigned char *NextDataLine;
extern int NextData;  // DATA items read from NextDataLine on
// Loop and return stacks.
constexpr int MAXFORLOOPS = 15;
constexpr int MAXDOLOOPS = 15;
constexpr int MAXGOSUB = 50;
extern int forindex, doindex, gosubindex;
extern unsigned char *gosubstack[MAXGOSUB];  // return points; null for a FUNCTION call
extern unsigned char *errorstack[MAXGOSUB];  // the calling line of each
// Evaluates p as `type` and stores the value at dest (a counted string is copied).
void SetValue(unsigned char *p, int type, void *dest);
// Drops the loops and return points that lead into the text between begin and end (a
// line typed at the prompt, about to be replaced by the next one).
void ForgetTypedLine(const unsigned char *begin, const unsigned char *end);
// Drops the FOR and DO loops opened at subroutine level `level` or deeper.
void CutLoopStacks(int level);

// Statement, function and operator handlers.
void cmd_case(void);
void cmd_clear(void);
void cmd_const(void);
void cmd_continue(void);
void cmd_dim(void);
void cmd_do(void);
void cmd_else(void);
void cmd_end(void);
void cmd_erase(void);
void cmd_error(void);
void cmd_exit(void);
void cmd_exitfor(void);
void cmd_for(void);
void cmd_gosub(void);
void cmd_goto(void);
void cmd_if(void);
void cmd_input(void);
void cmd_let(void);
void cmd_lineinput(void);
void cmd_list(void);
void cmd_loop(void);
void cmd_new(void);
void cmd_next(void);
void cmd_null(void);
void cmd_on(void);
void cmd_print(void);
void cmd_read(void);
void cmd_restore(void);
void cmd_return(void);
void cmd_run(void);
void cmd_select(void);
void cmd_trace(void);
