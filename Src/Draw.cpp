// Drawing primitives, text and fonts on the display.
#include "Draw.h"

#include "Tarvik.h"

// Each handler passes a keyword string to NotBuilt and does nothing else, so no drawing state is
// kept here. HRes and VRes have static storage and start at 0, the header's value for no panel.
int HRes, VRes;

void cmd_gui(void) { NotBuilt("GUI"); }
void cmd_triangle(void) { NotBuilt("TRIANGLE"); }
void cmd_text(void) { NotBuilt("TEXT"); }
void cmd_pixel(void) { NotBuilt("PIXEL"); }
void cmd_circle(void) { NotBuilt("CIRCLE"); }
void cmd_line(void) { NotBuilt("LINE"); }
void cmd_box(void) { NotBuilt("BOX"); }
void cmd_rbox(void) { NotBuilt("RBOX"); }
void cmd_cls(void) { NotBuilt("CLS"); }
void cmd_font(void) { NotBuilt("FONT"); }
void cmd_colour(void) { NotBuilt("COLOUR"); }
void cmd_refresh(void) { NotBuilt("REFRESH"); }
void cmd_bezier(void) { NotBuilt("BEZIER"); }
void cmd_arc(void) { NotBuilt("ARC"); }
void fun_rgb(void) { NotBuilt("RGB"); }
// Neither this nor fun_vqvres reads HRes or VRes, so setting those does not change these two.
void fun_vqhres(void) { NotBuilt("VQ.HRES"); }
void fun_vqvres(void) { NotBuilt("VQ.VRES"); }
void fun_vqcharwidth(void) { NotBuilt("VQ.FONTWIDTH"); }
void fun_vqcharheight(void) { NotBuilt("VQ.FONTHEIGHT"); }
