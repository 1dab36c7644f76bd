// Drawing primitives, text and fonts on the display.
#pragma once

// The drawing area of the configured panel, in pixels (0 without a panel).
extern int HRes, VRes;

// Statement, function and operator handlers.
void cmd_gui(void);
void cmd_triangle(void);
void cmd_text(void);
void cmd_pixel(void);
void cmd_circle(void);
void cmd_line(void);
void cmd_box(void);
void cmd_rbox(void);
void cmd_cls(void);
void cmd_font(void);
void cmd_colour(void);
void cmd_refresh(void);
void cmd_bezier(void);
void cmd_arc(void);
void fun_rgb(void);
void fun_vqhres(void);
void fun_vqvres(void);
void fun_vqcharwidth(void);
void fun_vqcharheight(void);
