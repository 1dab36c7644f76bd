// The keyword tables, in the order that fixes every token value (0x80 + index):
// stored programs hold these bytes, and the first-match rule of tokentbl depends on
// the order ("<>", ">=" and "<=" come before "<" and ">").
// Data only; included once, by Tarvik.cpp.
#pragma once

const s_tokentbl commandtbl[] = {
    {"Clear", 0x10, 0, cmd_clear},  // 0x80
    {"Continue", 0x10, 0, cmd_continue},  // 0x81
    {"Data", 0x10, 0, cmd_null},  // 0x82
    {"Dim", 0x10, 0, cmd_dim},  // 0x83
    {"Do", 0x10, 0, cmd_do},  // 0x84
    {"ElseIf", 0x10, 0, cmd_else},  // 0x85
    {"Else If", 0x10, 0, cmd_else},  // 0x86
    {"Case Else", 0x10, 0, cmd_case},  // 0x87
    {"Else", 0x10, 0, cmd_else},  // 0x88
    {"Select Case", 0x10, 0, cmd_select},  // 0x89
    {"End Select", 0x10, 0, cmd_null},  // 0x8A
    {"Case", 0x10, 0, cmd_case},  // 0x8B
    {"End Function", 0x10, 0, cmd_endfun},  // 0x8C
    {"End Sub", 0x10, 0, cmd_return},  // 0x8D
    {"EndIf", 0x10, 0, cmd_null},  // 0x8E
    {"End If", 0x10, 0, cmd_null},  // 0x8F
    {"End", 0x10, 0, cmd_end},  // 0x90
    {"Exit For", 0x10, 0, cmd_exitfor},  // 0x91
    {"Exit Sub", 0x10, 0, cmd_return},  // 0x92
    {"Exit Function", 0x10, 0, cmd_endfun},  // 0x93
    {"Exit Do", 0x10, 0, cmd_exit},  // 0x94
    {"Exit", 0x10, 0, cmd_exit},  // 0x95
    {"Erase", 0x10, 0, cmd_erase},  // 0x96
    {"Error", 0x10, 0, cmd_error},  // 0x97
    {"For", 0x10, 0, cmd_for},  // 0x98
    {"Function", 0x10, 0, cmd_subfun},  // 0x99
    {"GoSub", 0x10, 0, cmd_gosub},  // 0x9A
    {"GoTo", 0x10, 0, cmd_goto},  // 0x9B
    {"If", 0x10, 0, cmd_if},  // 0x9C
    {"Line Input", 0x10, 0, cmd_lineinput},  // 0x9D
    {"Input", 0x10, 0, cmd_input},  // 0x9E
    {"Let", 0x10, 0, cmd_let},  // 0x9F
    {"List", 0x10, 0, cmd_list},  // 0xA0
    {"Local", 0x10, 0, cmd_dim},  // 0xA1
    {"Loop", 0x10, 0, cmd_loop},  // 0xA2
    {"New", 0x10, 0, cmd_new},  // 0xA3
    {"Next", 0x10, 0, cmd_next},  // 0xA4
    {"On", 0x10, 0, cmd_on},  // 0xA5
    {"Print", 0x10, 0, cmd_print},  // 0xA6
    {"Read", 0x10, 0, cmd_read},  // 0xA7
    {"Rem", 0x10, 0, cmd_null},  // 0xA8
    {"Restore", 0x10, 0, cmd_restore},  // 0xA9
    {"Return", 0x10, 0, cmd_return},  // 0xAA
    {"Run", 0x10, 0, cmd_run},  // 0xAB
    {"Static", 0x10, 0, cmd_dim},  // 0xAC
    {"Sub", 0x10, 0, cmd_subfun},  // 0xAD
    {"Trace", 0x10, 0, cmd_trace},  // 0xAE
    {"While", 0x10, 0, cmd_do},  // 0xAF
    {"Const", 0x10, 0, cmd_const},  // 0xB0
    {"Memory", 0x10, 0, cmd_memory},  // 0xB1
    {"Pin(", 0x50, 0, cmd_pin},  // 0xB2
    {"SetPin", 0x10, 0, cmd_setpin},  // 0xB3
    {"Pulse", 0x10, 0, cmd_pulse},  // 0xB4
    {"Port(", 0x50, 0, cmd_port},  // 0xB5
    {"IR", 0x10, 0, cmd_ir},  // 0xB6
    {"LCD", 0x10, 0, cmd_lcd},  // 0xB7
    {"KeyPad", 0x10, 0, cmd_keypad},  // 0xB8
    {"DHT22", 0x10, 0, cmd_dht22},  // 0xB9
    {"WS2812", 0x10, 0, cmd_WS2812},  // 0xBA
    {"AutoSave", 0x10, 0, cmd_autosave},  // 0xBB
    {"Option", 0x10, 0, cmd_option},  // 0xBC
    {"Pause", 0x10, 0, cmd_pause},  // 0xBD
    {"Timer", 0x50, 0, cmd_timer},  // 0xBE
    {"Date$", 0x50, 0, cmd_date},  // 0xBF
    {"Time$", 0x50, 0, cmd_time},  // 0xC0
    {"IReturn", 0x10, 0, cmd_ireturn},  // 0xC1
    {"Poke", 0x10, 0, cmd_poke},  // 0xC2
    {"SetTick", 0x10, 0, cmd_settick},  // 0xC3
    {"WatchDog", 0x10, 0, cmd_watchdog},  // 0xC4
    {"CPU", 0x10, 0, cmd_cpu},  // 0xC5
    {"DefineFont", 0x10, 0, cmd_cfunction},  // 0xC6
    {"End DefineFont", 0x10, 0, cmd_null},  // 0xC7
    {"LongString", 0x10, 0, cmd_longString},  // 0xC8
    {"VQ.Persist", 0x50, 0, cmd_persist},  // 0xC9
    {"OneWire", 0x10, 0, cmd_onewire},  // 0xCA
    {"TEMPR START", 0x10, 0, cmd_ds18b20},  // 0xCB
    {"I2C", 0x10, 0, cmd_i2c},  // 0xCC
    {"Open", 0x10, 0, cmd_open},  // 0xCD
    {"Close", 0x10, 0, cmd_close},  // 0xCE
    {"PWM", 0x10, 0, cmd_pwm},  // 0xCF
    {"Servo", 0x10, 0, cmd_pwm},  // 0xD0
    {"SPI", 0x10, 0, cmd_spi},  // 0xD1
    {"SPI2", 0x10, 0, cmd_spi2},  // 0xD2
    {"SPI3", 0x10, 0, cmd_spi3},  // 0xD3
    {"VAR", 0x10, 0, cmd_var},  // 0xD4
    {"XModem", 0x10, 0, cmd_xmodem},  // 0xD5
    {"DAC", 0x10, 0, cmd_DAC},  // 0xD6
    {"GUI", 0x10, 0, cmd_gui},  // 0xD7
    {"Triangle", 0x10, 0, cmd_triangle},  // 0xD8
    {"Text", 0x10, 0, cmd_text},  // 0xD9
    {"Pixel", 0x10, 0, cmd_pixel},  // 0xDA
    {"Circle", 0x10, 0, cmd_circle},  // 0xDB
    {"Line", 0x10, 0, cmd_line},  // 0xDC
    {"Box", 0x10, 0, cmd_box},  // 0xDD
    {"RBox", 0x10, 0, cmd_rbox},  // 0xDE
    {"CLS", 0x10, 0, cmd_cls},  // 0xDF
    {"Font", 0x10, 0, cmd_font},  // 0xE0
    {"Colour", 0x10, 0, cmd_colour},  // 0xE1
    {"Color", 0x10, 0, cmd_colour},  // 0xE2
    {"Refresh", 0x10, 0, cmd_refresh},  // 0xE3
    {"Bezier", 0x10, 0, cmd_bezier},  // 0xE4
    {"Arc", 0x10, 0, cmd_arc},  // 0xE5
    {"Edit", 0x10, 0, cmd_edit},  // 0xE6
    {"Save", 0x10, 0, cmd_save},  // 0xE7
    {"Load", 0x10, 0, cmd_load},  // 0xE8
    {"Kill", 0x10, 0, cmd_kill},  // 0xE9
    {"Seek", 0x10, 0, cmd_seek},  // 0xEA
    {"Files", 0x10, 0, cmd_files},  // 0xEB
    {"Format", 0x10, 0, cmd_format},  // 0xEC
    {"Name", 0x10, 0, cmd_name},  // 0xED
    {"", 0, 0, cmd_null},
};

constexpr s_tokentbl tokentbl[] = {
    {"ACos(", 0x41, 0, fun_acos},  // 0x80
    {"Abs(", 0x45, 0, fun_abs},  // 0x81
    {"Asc(", 0x44, 0, fun_asc},  // 0x82
    {"ASin(", 0x41, 0, fun_asin},  // 0x83
    {"Atn(", 0x41, 0, fun_atn},  // 0x84
    {"Atan2(", 0x41, 0, fun_atan2},  // 0x85
    {"Bin$(", 0x42, 0, fun_bin},  // 0x86
    {"Chr$(", 0x42, 0, fun_chr},  // 0x87
    {"Cint(", 0x44, 0, fun_cint},  // 0x88
    {"Cos(", 0x41, 0, fun_cos},  // 0x89
    {"Deg(", 0x41, 0, fun_deg},  // 0x8A
    {"VQ.Errno", 0x84, 0, fun_errno},  // 0x8B
    {"VQ.ErrMsg$", 0x82, 0, fun_errmsg},  // 0x8C
    {"Exp(", 0x41, 0, fun_exp},  // 0x8D
    {"Fix(", 0x44, 0, fun_fix},  // 0x8E
    {"Field$(", 0x42, 0, fun_field},  // 0x8F
    {"Hex$(", 0x42, 0, fun_hex},  // 0x90
    {"Inkey$", 0x82, 0, fun_inkey},  // 0x91
    {"Instr(", 0x44, 0, fun_instr},  // 0x92
    {"Int(", 0x44, 0, fun_int},  // 0x93
    {"LCase$(", 0x42, 0, fun_lcase},  // 0x94
    {"Left$(", 0x42, 0, fun_left},  // 0x95
    {"Len(", 0x44, 0, fun_len},  // 0x96
    {"Log(", 0x41, 0, fun_log},  // 0x97
    {"Mid$(", 0x42, 0, fun_mid},  // 0x98
    {"VQ.Ver", 0x81, 0, fun_version},  // 0x99
    {"Oct$(", 0x42, 0, fun_oct},  // 0x9A
    {"Pi", 0x81, 0, fun_pi},  // 0x9B
    {"Pos", 0x84, 0, fun_pos},  // 0x9C
    {"Rad(", 0x41, 0, fun_rad},  // 0x9D
    {"Right$(", 0x42, 0, fun_right},  // 0x9E
    {"Rnd(", 0x41, 0, fun_rnd},  // 0x9F
    {"Rnd", 0x81, 0, fun_rnd},  // 0xA0
    {"Sgn(", 0x44, 0, fun_sgn},  // 0xA1
    {"Sin(", 0x41, 0, fun_sin},  // 0xA2
    {"Space$(", 0x42, 0, fun_space},  // 0xA3
    {"Spc(", 0x42, 0, fun_space},  // 0xA4
    {"Sqr(", 0x41, 0, fun_sqr},  // 0xA5
    {"Str$(", 0x42, 0, fun_str},  // 0xA6
    {"String$(", 0x42, 0, fun_string},  // 0xA7
    {"Tab(", 0x42, 0, fun_tab},  // 0xA8
    {"Tan(", 0x41, 0, fun_tan},  // 0xA9
    {"UCase$(", 0x42, 0, fun_ucase},  // 0xAA
    {"Val(", 0x45, 0, fun_val},  // 0xAB
    {"Eval(", 0x47, 0, fun_eval},  // 0xAC
    {"Max(", 0x41, 0, fun_max},  // 0xAD
    {"Min(", 0x41, 0, fun_min},  // 0xAE
    {"For", 0x00, 0, op_invalid},  // 0xAF
    {"Else", 0x00, 0, op_invalid},  // 0xB0
    {"GoSub", 0x00, 0, op_invalid},  // 0xB1
    {"GoTo", 0x00, 0, op_invalid},  // 0xB2
    {"Step", 0x00, 0, op_invalid},  // 0xB3
    {"Then", 0x00, 0, op_invalid},  // 0xB4
    {"To", 0x00, 0, op_invalid},  // 0xB5
    {"Until", 0x00, 0, op_invalid},  // 0xB6
    {"While", 0x00, 0, op_invalid},  // 0xB7
    {"^", 0x25, 0, op_exp},  // 0xB8
    {"*", 0x25, 1, op_mul},  // 0xB9
    {"/", 0x21, 1, op_div},  // 0xBA
    {"\\", 0x24, 1, op_divint},  // 0xBB
    {"Mod", 0x24, 1, op_mod},  // 0xBC
    {"+", 0x27, 2, op_add},  // 0xBD
    {"-", 0x25, 2, op_subtract},  // 0xBE
    {"Not", 0x21, 3, op_not},  // 0xBF
    {"<<", 0x24, 4, op_shiftleft},  // 0xC0
    {">>", 0x24, 4, op_shiftright},  // 0xC1
    {"<>", 0x27, 5, op_ne},  // 0xC2
    {">=", 0x27, 5, op_gte},  // 0xC3
    {"=>", 0x27, 5, op_gte},  // 0xC4
    {"<=", 0x27, 5, op_lte},  // 0xC5
    {"=<", 0x27, 5, op_lte},  // 0xC6
    {"<", 0x27, 5, op_lt},  // 0xC7
    {">", 0x27, 5, op_gt},  // 0xC8
    {"=", 0x27, 6, op_equal},  // 0xC9
    {"And", 0x24, 7, op_and},  // 0xCA
    {"Or", 0x24, 7, op_or},  // 0xCB
    {"Xor", 0x24, 7, op_xor},  // 0xCC
    {"Pin(", 0x45, 0, fun_pin},  // 0xCD
    {"Diff(", 0x45, 0, fun_diff},  // 0xCE
    {"Port(", 0x44, 0, fun_port},  // 0xCF
    {"Distance(", 0x41, 0, fun_distance},  // 0xD0
    {"Pulsin(", 0x44, 0, fun_pulsin},  // 0xD1
    {"LInStr(", 0x44, 0, fun_LInstr},  // 0xD2
    {"LCompare(", 0x44, 0, fun_LCompare},  // 0xD3
    {"LLen(", 0x44, 0, fun_LLen},  // 0xD4
    {"LGetStr$(", 0x42, 0, fun_LGetStr},  // 0xD5
    {"As", 0x00, 0, op_invalid},  // 0xD6
    {"Timer", 0x84, 0, fun_timer},  // 0xD7
    {"Date$", 0x82, 0, fun_date},  // 0xD8
    {"Day$(", 0x42, 0, fun_day},  // 0xD9
    {"Peek(", 0x47, 0, fun_peek},  // 0xDA
    {"Time$", 0x82, 0, fun_time},  // 0xDB
    {"VQ.Device$", 0x82, 0, fun_device},  // 0xDC
    {"VQ.Watchdog", 0x84, 0, fun_restart},  // 0xDD
    {"VQ.Persist", 0x84, 0, fun_persist},  // 0xDE
    {"Epoch(", 0x44, 0, fun_epoch},  // 0xDF
    {"DateTime$(", 0x42, 0, fun_datetime},  // 0xE0
    {"VQ.OneWire", 0x84, 0, fun_vqOW},  // 0xE1
    {"TEMPR(", 0x41, 0, fun_ds18b20},  // 0xE2
    {"VQ.I2C", 0x84, 0, fun_vqi2c},  // 0xE3
    {"Eof(", 0x44, 0, fun_eof},  // 0xE4
    {"Loc(", 0x44, 0, fun_loc},  // 0xE5
    {"Lof(", 0x44, 0, fun_lof},  // 0xE6
    {"Input$(", 0x42, 0, fun_inputstr},  // 0xE7
    {"SPI(", 0x44, 0, fun_spi},  // 0xE8
    {"SPI2(", 0x44, 0, fun_spi2},  // 0xE9
    {"SPI3(", 0x44, 0, fun_spi3},  // 0xEA
    {"RGB(", 0x44, 0, fun_rgb},  // 0xEB
    {"VQ.HRes", 0x84, 0, fun_vqhres},  // 0xEC
    {"VQ.VRes", 0x84, 0, fun_vqvres},  // 0xED
    {"VQ.FontWidth", 0x84, 0, fun_vqcharwidth},  // 0xEE
    {"VQ.FontHeight", 0x84, 0, fun_vqcharheight},  // 0xEF
    {"Dir$(", 0x42, 0, fun_dir},  // 0xF0
    {"VQ.BootCount", 0x84, 0, fun_bootcount},  // 0xF1
    {"Touch(", 0x44, 0, fun_touch},  // 0xF2
    {"", 0, 0, cmd_null},
};

static_assert(sizeof(commandtbl) / sizeof(commandtbl[0]) == 111);
static_assert(sizeof(tokentbl) / sizeof(tokentbl[0]) == 116);
