// Core statements: control flow, assignment and declarations, DATA, PRINT and INPUT, and the program commands.
#include "Commands.h"

#include "Tarvik.h"

void cmd_case(void) { NotBuilt("CASE ELSE"); }
void cmd_clear(void) { NotBuilt("CLEAR"); }
void cmd_const(void) { NotBuilt("CONST"); }
void cmd_continue(void) { NotBuilt("CONTINUE"); }
void cmd_dim(void) { NotBuilt("DIM"); }
void cmd_do(void) { NotBuilt("DO"); }
void cmd_else(void) { NotBuilt("ELSEIF"); }
void cmd_end(void) { NotBuilt("END"); }
void cmd_erase(void) { NotBuilt("ERASE"); }
void cmd_error(void) { NotBuilt("ERROR"); }
void cmd_exit(void) { NotBuilt("EXIT DO"); }
void cmd_exitfor(void) { NotBuilt("EXIT FOR"); }
void cmd_for(void) { NotBuilt("FOR"); }
void cmd_gosub(void) { NotBuilt("GOSUB"); }
void cmd_goto(void) { NotBuilt("GOTO"); }
void cmd_if(void) { NotBuilt("IF"); }
void cmd_input(void) { NotBuilt("INPUT"); }
void cmd_let(void) { NotBuilt("LET"); }
void cmd_lineinput(void) { NotBuilt("LINE INPUT"); }
void cmd_list(void) { NotBuilt("LIST"); }
void cmd_loop(void) { NotBuilt("LOOP"); }
void cmd_new(void) { NotBuilt("NEW"); }
void cmd_next(void) { NotBuilt("NEXT"); }
void cmd_on(void) { NotBuilt("ON"); }
void cmd_print(void) { NotBuilt("PRINT"); }
void cmd_read(void) { NotBuilt("READ"); }
void cmd_restore(void) { NotBuilt("RESTORE"); }
void cmd_return(void) { NotBuilt("END SUB"); }
void cmd_run(void) { NotBuilt("RUN"); }
void cmd_select(void) { NotBuilt("SELECT CASE"); }
void cmd_trace(void) { NotBuilt("TRACE"); }

unsigned char *NextDataLine;
unsigned char *NextData;
int forindex, doindex, gosubindex;

void cmd_null(void) {}

void llist(unsigned char *buf, unsigned char *p) {
    (void)p;
    buf[0] = 0;
}
