; A DOS stand-in for the game, for trying a link before playing: run as VTX.COM PORTX 3F8,4 DUEL
; it drives the 8250 at that port itself (9600 bit/s 8N1, DTR and RTS up, receive by interrupt,
; send by polling THRE), swaps one line of text with the game on the other computer, records
; what it heard and what it saw of DCD and DSR in C:\VTXGAME.TXT, and exits with the value it is told.
;
; It speaks the host stand-in's exchange: it repeats "LINE <text>" until it has the other side's
; line and a "GOT" for its own, and answers every LINE with "GOT".
;
; Optional C:\VTXGAME.CFG, one setting a line, a letter and '=' first:
;   L=<text>  the line to send, any bytes but CR, LF and NUL (default "hello from DOS")
;   E=<n>     the exit value after a good exchange (default 0; a failed one exits 3)
;   W=<n>     seconds to wait for the other side (default 15)
;   H=<n>     seconds to stay afterwards, watching DCD, ending early when it drops (default 0)
;
; Build: nasm -f bin -o vtxgame.com vtxgame.asm

        cpu     8086
        org     100h

TICKS_PER_S equ 18
RESEND_TICKS equ 5             ; about every 275 ms
LINE_MAX equ 200

start:
        cld
        mov     di, bss_start  ; DOS leaves the memory past the file as it found it
        mov     cx, bss_end - bss_start
        xor     al, al
        rep     stosb
        call    parse_tail
        jnc     .parsed
        mov     dx, msg_usage
        mov     ah, 09h
        int     21h
        mov     ax, 4C02h
        int     21h
.parsed:
        call    read_config
        mov     dx, msg_hello
        mov     ah, 09h
        int     21h
        call    uart_open
        call    swap_lines
        call    linger
        call    uart_close
        call    write_record
        mov     dx, msg_ok
        cmp     byte [outcome_ok], 1
        je      .said
        mov     dx, msg_failed
.said:
        mov     ah, 09h
        int     21h
        mov     al, [exit_value]
        cmp     byte [outcome_ok], 1
        je      .exit
        mov     al, 3
.exit:
        mov     ah, 4Ch
        int     21h

; --- the command tail: PORTX <hex port>,<decimal irq> DUEL|WING --------------------------
; Carry set when it is not that.
parse_tail:
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        mov     bx, si
        add     bx, cx
        mov     byte [bx], 0   ; the tail ends at its length, whatever follows
        call    skip_spaces
        mov     di, word_portx
        call    match_word
        jc      .bad
        call    skip_spaces
        call    parse_hex
        jc      .bad
        mov     [port], ax
        lodsb
        cmp     al, ','
        jne     .bad
        call    parse_decimal
        jc      .bad
        cmp     ax, 15
        ja      .bad
        mov     [irq], al
        call    skip_spaces
        mov     di, word_duel
        push    si
        call    match_word
        pop     bx
        jnc     .mission
        mov     si, bx
        mov     di, word_wing
        call    match_word
        jc      .bad
.mission:
        clc
        ret
.bad:
        stc
        ret

skip_spaces:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .done
.next:
        inc     si
        jmp     skip_spaces
.done:
        ret

; Matches the upper-case word at DI (NUL-ended) against SI, any case; SI moves past it.
match_word:
        mov     al, [di]
        or      al, al
        jz      .end
        mov     ah, [si]
        cmp     ah, 'a'
        jb      .cmp
        cmp     ah, 'z'
        ja      .cmp
        sub     ah, 20h
.cmp:
        cmp     ah, al
        jne     .no
        inc     si
        inc     di
        jmp     match_word
.end:
        mov     al, [si]       ; the word must end here
        cmp     al, ' '
        je      .yes
        cmp     al, 9
        je      .yes
        cmp     al, 13
        je      .yes
        or      al, al
        jz      .yes
.no:
        stc
        ret
.yes:
        clc
        ret

; Hex digits at SI into AX; carry when there are none.
parse_hex:
        xor     dx, dx
        xor     cx, cx
.digit:
        mov     al, [si]
        cmp     al, '0'
        jb      .end
        cmp     al, '9'
        jbe     .num
        and     al, 0DFh
        cmp     al, 'A'
        jb      .end
        cmp     al, 'F'
        ja      .end
        sub     al, 'A' - 10 - '0'
.num:
        sub     al, '0'
        mov     bl, al
        xor     bh, bh
        shl     dx, 1
        shl     dx, 1
        shl     dx, 1
        shl     dx, 1
        add     dx, bx
        inc     cx
        inc     si
        jmp     .digit
.end:
        mov     ax, dx
        cmp     cx, 1
        ret                    ; carry when cx is 0

; Decimal digits at SI into AX (kept below 10000); carry when there are none.
parse_decimal:
        xor     ax, ax
        xor     cx, cx
.digit:
        mov     bl, [si]
        cmp     bl, '0'
        jb      .end
        cmp     bl, '9'
        ja      .end
        sub     bl, '0'
        xor     bh, bh
        cmp     ax, 1000
        jae     .skip
        mov     dx, 10
        mul     dx
        add     ax, bx
.skip:
        inc     cx
        inc     si
        jmp     .digit
.end:
        cmp     cx, 1
        ret

; --- C:\VTXGAME.CFG ----------------------------------------------------------------------
read_config:
        mov     si, default_line
        mov     di, my_line
.copy:
        lodsb
        stosb
        or      al, al
        jnz     .copy
        mov     word [my_len], default_line_end - default_line - 1
        mov     ax, 3D00h
        mov     dx, name_config
        int     21h
        jc      .none
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, CONFIG_MAX
        mov     dx, config
        int     21h
        jnc     .read
        xor     ax, ax
.read:
        mov     di, config
        add     di, ax
        mov     byte [di], 10  ; the last line ends too
        mov     byte [di+1], 0
        mov     ah, 3Eh
        int     21h
        mov     si, config
.line:
        cmp     byte [si], 0
        je      .none
        mov     al, [si]
        and     al, 0DFh
        cmp     byte [si+1], '='
        jne     .skip_line
        add     si, 2
        cmp     al, 'L'
        je      .text
        push    ax
        call    parse_decimal
        pop     bx
        cmp     bl, 'E'
        jne     .wait
        mov     [exit_value], al
        jmp     .skip_line
.wait:
        cmp     bl, 'W'
        jne     .hold
        mov     [wait_s], ax
        jmp     .skip_line
.hold:
        cmp     bl, 'H'
        jne     .skip_line
        mov     [hold_s], ax
        jmp     .skip_line
.text:
        mov     di, my_line
        xor     cx, cx
.char:
        mov     al, [si]
        cmp     al, 13
        je      .text_end
        cmp     al, 10
        je      .text_end
        or      al, al
        jz      .text_end
        inc     si
        cmp     cx, LINE_MAX
        jae     .char
        stosb
        inc     cx
        jmp     .char
.text_end:
        mov     [my_len], cx
.skip_line:
        lodsb
        or      al, al
        jz      .none
        cmp     al, 10
        jne     .skip_line
        jmp     .line
.none:
        ret

; --- the 8250 --------------------------------------------------------------------------
uart_open:
        cli
        mov     al, [irq]
        mov     bl, al
        add     al, 8
        cmp     bl, 8
        jb      .vector
        add     al, 70h - 16
.vector:
        mov     [vector], al
        mov     ah, 35h
        int     21h
        mov     [old_isr], bx
        mov     [old_isr+2], es
        push    ds
        pop     es
        mov     dx, uart_isr
        mov     al, [vector]
        mov     ah, 25h
        int     21h

        mov     dx, [port]
        add     dx, 3
        mov     al, 80h        ; DLAB: the divisor, 12 for 9600 bit/s
        out     dx, al
        sub     dx, 3
        mov     al, 12
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        add     dx, 2
        mov     al, 03h        ; 8N1
        out     dx, al
        dec     dx
        xor     al, al         ; no FIFO: an 8250
        out     dx, al
        add     dx, 2
        mov     al, 0Bh        ; DTR, RTS, OUT2 (the interrupt line)
        out     dx, al
        mov     dx, [port]
        in      al, dx         ; nothing stale in the receiver
        add     dx, 5
        in      al, dx
        inc     dx
        in      al, dx
        mov     [msr_first], al
        mov     dx, [port]
        inc     dx
        mov     al, 01h        ; interrupt on received data
        out     dx, al

        call    pic_mask_bit   ; AH = bit, DX = mask port
        in      al, dx
        mov     [old_mask], al
        not     ah
        and     al, ah
        out     dx, al
        cmp     byte [irq], 8
        jb      .on
        in      al, 21h        ; the slave reaches the CPU through IRQ 2
        and     al, 0FBh
        out     21h, al
.on:
        sti
        ret

uart_close:
        cli
        mov     dx, [port]
        inc     dx
        xor     al, al
        out     dx, al         ; no more interrupts
        add     dx, 3
        mov     al, 03h        ; DTR and RTS stay up: vtxlink hangs up the call itself
        out     dx, al
        call    pic_mask_bit
        mov     al, [old_mask]
        out     dx, al
        push    ds
        mov     dx, [old_isr]
        mov     al, [vector]
        mov     ah, 25h
        mov     ds, [old_isr+2]
        int     21h
        pop     ds
        sti
        ret

; AH = the IRQ's bit in its 8259's mask, DX = that mask's port.
pic_mask_bit:
        mov     cl, [irq]
        mov     dx, 21h
        cmp     cl, 8
        jb      .bit
        sub     cl, 8
        mov     dx, 0A1h
.bit:
        mov     ah, 1
        shl     ah, cl
        ret

; Takes every waiting byte into the ring, then tells the 8259 the interrupt is served.
uart_isr:
        push    ax
        push    bx
        push    dx
        push    ds
        push    cs
        pop     ds
        mov     dx, [port]
        add     dx, 2
        in      al, dx         ; IIR
.more:
        mov     dx, [port]
        add     dx, 5
        in      al, dx
        test    al, 1
        jz      .done
        sub     dx, 5
        in      al, dx
        mov     bl, [rx_head]
        xor     bh, bh
        mov     [rx_ring+bx], al
        inc     bl
        cmp     bl, [rx_tail]
        je      .more          ; full: the byte is lost
        mov     [rx_head], bl
        jmp     .more
.done:
        mov     al, 20h
        cmp     byte [irq], 8
        jb      .master
        out     0A0h, al
.master:
        out     20h, al
        pop     ds
        pop     dx
        pop     bx
        pop     ax
        iret

; AL = the next received byte, carry when none.
rx_byte:
        cli
        mov     bl, [rx_tail]
        cmp     bl, [rx_head]
        je      .none
        xor     bh, bh
        mov     al, [rx_ring+bx]
        inc     byte [rx_tail]
        sti
        clc
        ret
.none:
        sti
        stc
        ret

; Sends AL once the transmitter holds nothing; a transmitter that never empties is given up.
tx_byte:
        push    cx
        push    dx
        mov     ah, al
        mov     dx, [port]
        add     dx, 5
        mov     cx, 0FFFFh
.wait:
        in      al, dx
        test    al, 20h
        jnz     .send
        loop    .wait
        jmp     .out
.send:
        mov     al, ah
        sub     dx, 5
        out     dx, al
.out:
        pop     dx
        pop     cx
        ret

; Sends CX bytes at SI.
tx_text:
        jcxz    .done
.next:
        lodsb
        call    tx_byte
        loop    .next
.done:
        ret

; DCD, DSR and CTS as the modem status register shows them now; a line that goes down after
; it was up is remembered. DOSBox's null modem drops DSR and CTS when its link closes; DCD stays.
check_dcd:
        push    dx
        mov     dx, [port]
        add     dx, 6
        in      al, dx
        pop     dx
        and     al, 0B0h
        or      [lines_seen], al
        not     al
        and     al, [lines_seen]
        or      [lines_dropped], al
        ret

ticks_now:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:046Ch]
        pop     es
        ret

; Seconds in AX to ticks in AX (kept below 60000).
seconds_to_ticks:
        cmp     ax, 3000
        jb      .mul
        mov     ax, 3000
.mul:
        mov     dx, TICKS_PER_S
        mul     dx
        ret

; --- the exchange --------------------------------------------------------------------------
swap_lines:
        call    ticks_now
        mov     [started], ax
        mov     [next_send], ax
        mov     ax, [wait_s]
        call    seconds_to_ticks
        mov     [wait_ticks], ax
.loop:
        call    check_dcd
        cmp     byte [have_theirs], 1
        jne     .go
        cmp     byte [have_got], 1
        jne     .go
        mov     byte [outcome_ok], 1
        ret
.go:
        call    ticks_now
        mov     bx, ax
        sub     ax, [started]
        cmp     ax, [wait_ticks]
        jae     .timeout
        cmp     byte [have_got], 1
        je      .receive
        mov     ax, bx
        sub     ax, [next_send]
        js      .receive
        add     bx, RESEND_TICKS
        mov     [next_send], bx
        mov     si, word_line
        mov     cx, 5
        call    tx_text
        mov     si, my_line
        mov     cx, [my_len]
        call    tx_text
        mov     al, 10
        call    tx_byte
.receive:
        call    rx_byte
        jc      .idle
        call    take_byte
        jmp     .receive
.idle:
        sti
        hlt                    ; until the next byte or tick
        jmp     .loop
.timeout:
        ret

; One received byte into the line being gathered; a whole line is acted on.
take_byte:
        cmp     al, 10
        je      .line_end
        mov     bx, [in_len]
        cmp     bx, LINE_MAX + 8
        jae     .done
        mov     [in_line+bx], al
        inc     word [in_len]
.done:
        ret
.line_end:
        mov     cx, [in_len]
        mov     word [in_len], 0
        mov     bx, cx
        jcxz    .done
        cmp     byte [in_line+bx-1], 13
        jne     .trimmed
        dec     cx
.trimmed:
        cmp     cx, 3
        jne     .is_line
        cmp     word [in_line], 'GO'
        jne     .done
        cmp     byte [in_line+2], 'T'
        jne     .done
        mov     byte [have_got], 1
        ret
.is_line:
        cmp     cx, 5
        jb      .done
        mov     si, in_line
        mov     di, word_line
        push    cx
        mov     cx, 5
        repe    cmpsb
        pop     cx
        jne     .done
        sub     cx, 5
        mov     [their_len], cx
        mov     di, their_line
        rep     movsb
        mov     byte [have_theirs], 1
        mov     si, word_got
        mov     cx, 4
        call    tx_text
        ret

; Stays the hold time, answering late lines, until DCD drops.
linger:
        mov     ax, [hold_s]
        or      ax, ax
        jz      .done
        call    seconds_to_ticks
        mov     [wait_ticks], ax
        call    ticks_now
        mov     [started], ax
.loop:
        call    check_dcd
        test    byte [lines_dropped], 0A0h ; DCD or DSR: the other side has gone
        jnz     .done
        call    ticks_now
        sub     ax, [started]
        cmp     ax, [wait_ticks]
        jae     .done
.receive:
        call    rx_byte
        jc      .idle
        call    take_byte
        jmp     .receive
.idle:
        sti
        hlt
        jmp     .loop
.done:
        call    check_dcd
        ret

; --- the record ----------------------------------------------------------------------------
write_record:
        mov     di, record
        mov     si, key_args
        call    put_string
        mov     si, 81h
        call    skip_spaces
        call    put_string     ; the tail, NUL-ended by parse_tail
        mov     si, key_port
        call    put_string
        mov     ax, [port]
        call    put_hex
        mov     si, key_irq
        call    put_string
        mov     al, [irq]
        xor     ah, ah
        call    put_decimal
        mov     si, key_sent
        call    put_string
        mov     si, my_line
        mov     cx, [my_len]
        rep     movsb
        mov     si, key_received
        call    put_string
        mov     si, their_line
        mov     cx, [their_len]
        rep     movsb
        mov     si, key_outcome
        call    put_string
        mov     si, word_ok
        cmp     byte [outcome_ok], 1
        je      .outcome
        mov     si, word_timeout
.outcome:
        call    put_string
        mov     si, key_dcd_start
        call    put_string
        mov     al, [msr_first]
        call    put_dcd
        mov     si, key_dcd_end
        call    put_string
        call    check_dcd
        mov     dx, [port]
        add     dx, 6
        in      al, dx
        call    put_dcd
        mov     si, key_msr
        call    put_string
        mov     al, [msr_first]
        xor     ah, ah
        call    put_hex
        mov     si, key_msr_end
        call    put_string
        mov     dx, [port]
        add     dx, 6
        in      al, dx
        xor     ah, ah
        call    put_hex
        mov     si, key_dcd_dropped
        call    put_string
        mov     al, [lines_dropped]
        call    put_dcd
        mov     si, key_dsr_dropped
        call    put_string
        mov     al, [lines_dropped]
        shl     al, 1
        shl     al, 1
        call    put_dcd
        mov     al, 10
        stosb

        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, name_record
        int     21h
        jc      .done
        mov     bx, ax
        mov     cx, di
        sub     cx, record
        mov     dx, record
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.done:
        ret

put_string:
        lodsb
        or      al, al
        jz      .done
        stosb
        jmp     put_string
.done:
        ret

put_dcd:
        rol     al, 1
        and     al, 1
        add     al, '0'
        stosb
        ret

; AX as three hex digits.
put_hex:
        mov     cx, 3
        mov     bx, ax
.digit:
        mov     al, bh
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '0' - 10
.put:
        stosb
        shl     bx, 1
        shl     bx, 1
        shl     bx, 1
        shl     bx, 1
        loop    .digit
        ret

; AX in decimal.
put_decimal:
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        or      ax, ax
        jnz     .divide
.put:
        pop     ax
        add     al, '0'
        stosb
        loop    .put
        ret

; --- data --------------------------------------------------------------------------------
msg_usage     db 'usage: VTX PORTX <port>,<irq> DUEL|WING', 13, 10, '$'
msg_hello     db 'Zarvonthelix DOS test game', 13, 10, '$'
msg_ok        db 'Zarvonthelix DOS test game: ok', 13, 10, '$'
msg_failed    db 'Zarvonthelix DOS test game: no line from the other side', 13, 10, '$'
word_portx    db 'PORTX', 0
word_duel     db 'DUEL', 0
word_wing     db 'WING', 0
word_line     db 'LINE '
word_got      db 'GOT', 10
word_ok       db 'ok', 0
word_timeout  db 'timeout', 0
default_line  db 'hello from DOS', 0
default_line_end:
name_config   db 'C:\VTXGAME.CFG', 0
name_record   db 'C:\VTXGAME.TXT', 0
key_args      db 'args=', 0
key_port      db 10, 'port=', 0
key_irq       db 10, 'irq=', 0
key_sent      db 10, 'sent=', 0
key_received  db 10, 'received=', 0
key_outcome   db 10, 'outcome=', 0
key_dcd_start db 10, 'dcd_start=', 0
key_dcd_end   db 10, 'dcd_end=', 0
key_msr       db 10, 'msr_start=', 0
key_msr_end   db 10, 'msr_end=', 0
key_dcd_dropped db 10, 'dcd_dropped=', 0
key_dsr_dropped db 10, 'dsr_dropped=', 0

exit_value    db 0
wait_s        dw 15
hold_s        dw 0
outcome_ok    db 0
have_theirs   db 0
have_got      db 0
lines_seen    db 0
lines_dropped db 0
rx_head       db 0
rx_tail       db 0

CONFIG_MAX equ 1024

section .bss
bss_start:
port          resw 1
irq           resb 1
vector        resb 1
old_isr       resw 2
old_mask      resb 1
msr_first     resb 1
started       resw 1
next_send     resw 1
wait_ticks    resw 1
my_len        resw 1
in_len        resw 1
their_len     resw 1
rx_ring       resb 256
my_line       resb LINE_MAX + 2
in_line       resb LINE_MAX + 10
their_line    resb LINE_MAX + 10
config        resb CONFIG_MAX + 2
record        resb 2048
bss_end:
