#!/usr/bin/env python3
"""Games from any runner as training data: PGN with score comments into the
32-byte records that datagen writes (layout in tools/datagen.cpp), appended
to FILE.

  tools/pgn_to_records.py GAMES.pgn... --out FILE

A move's comment carries the mover's score, the side to move's view of the
position before the move: "{+0.35/12 0.51s}" (pawns / depth, then anything),
"{-M3/20 0.1s}" (mated in 3), as tools/match.py, fastchess and cutechess
write them. A move without such a comment ("{book}", "{0.51s}") gives no
record. Moves are SAN or coordinates ("e2e4", as
tools/match.py writes them); games may start from a FEN tag (standard chess
only). The filters are datagen's: no position in check, none whose played
move captures or promotes, none with a mate score or one beyond the known
win, and nothing after the point where datagen would have adjudicated the
game (|score| >= 2000 for 4 plies; |score| <= 8 for 12 plies from ply 120).
Each record holds the game's result; unfinished games ("*") are skipped, as
is any game that cannot be read (one line on standard error names it).
Prints one summary line; exits 1 when no position was written."""
import argparse
import os
import re
import struct
import sys
from fractions import Fraction

# The engine's values (board/types.h) and datagen's adjudication (tools/datagen.cpp).
PAWN_VALUE_EG = 248
MATE_VALUE = 32000
KNOWN_WIN_VALUE = 10000
WIN_SCORE, WIN_PLIES = 2000, 4
DRAW_SCORE, DRAW_PLIES, DRAW_FROM_PLY = 8, 12, 120
RECORD = struct.Struct("<Q16shBBHBB")
RESULTS = {"1-0": 2, "1/2-1/2": 1, "0-1": 0}
START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING = range(1, 7)
PIECE_CHARS = " PNBRQK  pnbrqk"


def _steps(deltas):
    table = []
    for sq in range(64):
        f, r = sq & 7, sq >> 3
        table.append([(r + dr) * 8 + f + df for df, dr in deltas if 0 <= f + df < 8 and 0 <= r + dr < 8])
    return table


def _rays(deltas):
    table = []
    for sq in range(64):
        rays = []
        for df, dr in deltas:
            f, r, ray = (sq & 7) + df, (sq >> 3) + dr, []
            while 0 <= f < 8 and 0 <= r < 8:
                ray.append(r * 8 + f)
                f, r = f + df, r + dr
            if ray:
                rays.append(ray)
        table.append(rays)
    return table


KnightSteps = _steps([(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)])
KingSteps = _steps([(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)])
DiagRays = _rays([(1, 1), (-1, 1), (1, -1), (-1, -1)])
LineRays = _rays([(1, 0), (-1, 0), (0, 1), (0, -1)])
# Castling rights (1 K, 2 Q, 4 k, 8 q) that a move from or to a square keeps.
CastleKeep = [15] * 64
for _sq, _lost in ((4, 3), (7, 1), (0, 2), (60, 12), (63, 4), (56, 8)):
    CastleKeep[_sq] = 15 & ~_lost
# right: (king from, king to, rook from, rook to, squares to be empty, squares not attacked)
Castlings = {1: (4, 6, 7, 5, (5, 6), (4, 5, 6)), 2: (4, 2, 0, 3, (1, 2, 3), (4, 3, 2)),
             4: (60, 62, 63, 61, (61, 62), (60, 61, 62)), 8: (60, 58, 56, 59, (57, 58, 59), (60, 59, 58))}


class Pos:
    """board: 64 piece codes (type + 8 x colour); side 0 white; castle as
    in Castlings; ep: the square a pawn passed over, or -1; ply: plies since
    the start position, as the engine counts them from a FEN."""
    __slots__ = ("board", "side", "castle", "ep", "halfmove", "ply")


def square(name):
    return "abcdefgh".index(name[0]) + 8 * (int(name[1]) - 1)


def attacked(board, sq, by):
    f = sq & 7
    pawn = PAWN + 8 * by
    if by == 0:
        if (f > 0 and sq >= 9 and board[sq - 9] == pawn) or (f < 7 and sq >= 7 and board[sq - 7] == pawn):
            return True
    elif (f > 0 and sq < 57 and board[sq + 7] == pawn) or (f < 7 and sq < 55 and board[sq + 9] == pawn):
        return True
    knight, king = KNIGHT + 8 * by, KING + 8 * by
    if any(board[s] == knight for s in KnightSteps[sq]) or any(board[s] == king for s in KingSteps[sq]):
        return True
    for rays, slider in ((DiagRays, BISHOP), (LineRays, ROOK)):
        for ray in rays[sq]:
            for s in ray:
                p = board[s]
                if p:
                    if p >> 3 == by and (p & 7 == slider or p & 7 == QUEEN):
                        return True
                    break
    return False


def in_check(pos):
    return attacked(pos.board, pos.board.index(KING + 8 * pos.side), pos.side ^ 1)


def parse_fen(fen):
    """(Pos, None), or (None, why not)."""
    parts = fen.split()
    if len(parts) < 4:
        return None, f"FEN '{fen}' has fewer than four fields"
    rows = parts[0].split("/")
    board = [0] * 64
    if len(rows) != 8:
        return None, f"FEN '{fen}' does not have 8 ranks"
    for r, row in enumerate(rows):
        f = 0
        for c in row:
            if c in "12345678":
                f += int(c)
            elif c in PIECE_CHARS and c != " " and f < 8:
                board[(7 - r) * 8 + f] = PIECE_CHARS.index(c)
                f += 1
            else:
                f = 9
        if f != 8:
            return None, f"FEN '{fen}' has a bad rank '{row}'"
    if board.count(KING) != 1 or board.count(KING + 8) != 1:
        return None, f"FEN '{fen}' does not have one king a side"
    if any(board[s] & 7 == PAWN for s in list(range(8)) + list(range(56, 64))):
        return None, f"FEN '{fen}' has a pawn on a back rank"
    if parts[1] not in ("w", "b"):
        return None, f"FEN '{fen}' has no side to move"
    pos = Pos()
    pos.board, pos.side, pos.castle, pos.ep = board, 0 if parts[1] == "w" else 1, 0, -1
    if parts[2] != "-":
        for c in parts[2]:
            right = {"K": 1, "Q": 2, "k": 4, "q": 8}.get(c)
            if right is None:
                return None, f"castling field '{parts[2]}' is Chess960's: only standard chess is converted"
            king_from, _, rook_from = Castlings[right][:3]
            colour = 8 * (right >= 4)
            if board[king_from] != KING + colour or board[rook_from] != ROOK + colour:
                return None, (f"castling right {c} without its king and rook on their squares "
                              "(Chess960 games are not converted)")
            pos.castle |= right
    if parts[3] != "-":
        if not re.match(r"^[a-h][36]$", parts[3]):
            return None, f"FEN '{fen}' has a bad en passant square '{parts[3]}'"
        pos.ep = square(parts[3])
    try:
        pos.halfmove = int(parts[4]) if len(parts) > 4 else 0
        fullmove = int(parts[5]) if len(parts) > 5 else 1
    except ValueError:
        return None, f"FEN '{fen}' has bad move counters"
    if pos.halfmove < 0 or fullmove < 0:
        return None, f"FEN '{fen}' has bad move counters"
    pos.ply = (2 * (fullmove - 1) if fullmove >= 2 else 0) + pos.side
    if attacked(board, board.index(KING + 8 * (pos.side ^ 1)), pos.side):
        return None, f"FEN '{fen}': the side not to move is in check"
    return pos, None


def _board_after(pos, move):
    frm, to, promo, kind = move
    b = pos.board[:]
    piece = b[frm]
    b[frm] = 0
    b[to] = promo + 8 * pos.side if promo else piece
    if kind == "ep":
        b[to - 8 if pos.side == 0 else to + 8] = 0
    elif kind == "castle":
        rook_from, rook_to = next(c[2:4] for c in Castlings.values() if c[0] == frm and c[1] == to)
        b[rook_to], b[rook_from] = b[rook_from], 0
    return b


def legal(pos, move):
    b = _board_after(pos, move)
    return not attacked(b, b.index(KING + 8 * pos.side), pos.side ^ 1)


def play(pos, move):
    """The position after a legal move."""
    frm, to, promo, kind = move
    after = Pos()
    after.board = _board_after(pos, move)
    after.side = pos.side ^ 1
    after.castle = pos.castle & CastleKeep[frm] & CastleKeep[to]
    moved = pos.board[frm] & 7
    after.ep = (frm + to) // 2 if moved == PAWN and abs(to - frm) == 16 else -1
    after.halfmove = 0 if moved == PAWN or pos.board[to] else pos.halfmove + 1
    after.ply = pos.ply + 1
    return after


def is_capture_or_promotion(pos, move):
    return bool(pos.board[move[1]]) or move[3] == "ep" or bool(move[2])


def origins(pos, ptype, to):
    """Squares of the side's pieces of ptype that can go to `to` (not
    castling), ignoring pins: (from, kind) pairs."""
    b, us = pos.board, pos.side
    mine = ptype + 8 * us
    target = b[to]
    if target and target >> 3 == us:
        return []
    if ptype == PAWN:
        up = 8 if us == 0 else -8
        found = []
        if not target:
            one = to - up
            if 0 <= one < 64 and b[one] == mine:
                found.append((one, ""))
            elif 0 <= one < 64 and not b[one] and (to >> 3) == (3 if us == 0 else 4) and b[one - up] == mine:
                found.append((one - up, ""))
        if target or to == pos.ep:
            for df in (-1, 1):
                f = (to & 7) + df
                if 0 <= f < 8 and 0 <= to - up + df < 64 and b[to - up + df] == mine:
                    found.append((to - up + df, "" if target else "ep"))
        return found
    if ptype == KNIGHT:
        return [(s, "") for s in KnightSteps[to] if b[s] == mine]
    if ptype == KING:
        return [(s, "") for s in KingSteps[to] if b[s] == mine]
    found = []
    for rays, slider in ((DiagRays, BISHOP), (LineRays, ROOK)):
        if ptype not in (slider, QUEEN):
            continue
        for ray in rays[to]:
            for s in ray:
                if b[s]:
                    if b[s] == mine:
                        found.append((s, ""))
                    break
    return found


def castling(pos, right):
    """The castling move of that right, if it is legal."""
    if not pos.castle & right or right >= 4 and pos.side == 0 or right < 4 and pos.side == 1:
        return None
    king_from, king_to, rook_from, _, empty, safe = Castlings[right]
    b = pos.board
    if any(b[s] for s in empty) or any(attacked(b, s, pos.side ^ 1) for s in safe):
        return None
    return (king_from, king_to, 0, "castle")


def legal_moves(pos):
    moves = [c for c in (castling(pos, right) for right in Castlings) if c]
    for to in range(64):
        for ptype in range(PAWN, KING + 1):
            for s, kind in origins(pos, ptype, to):
                for promo in (KNIGHT, BISHOP, ROOK, QUEEN) if ptype == PAWN and to >> 3 in (0, 7) else (0,):
                    if legal(pos, (s, to, promo, kind)):
                        moves.append((s, to, promo, kind))
    return moves


SAN = re.compile(r"^([NBRQK])?([a-h])?([1-8])?x?([a-h][1-8])(?:=?([NBRQnbrq]))?$")
COORDINATE = re.compile(r"^([a-h][1-8])([a-h][1-8])([nbrq]?)$")


def parse_move(pos, text):
    """The legal move that text (SAN or coordinates) names, or None."""
    t = text.rstrip("+#!?")
    if t in ("O-O", "0-0", "O-O-O", "0-0-0"):
        right = (1 if len(t) == 3 else 2) << (2 * pos.side)
        return castling(pos, right)
    m = COORDINATE.match(t)
    if m:
        frm, to = square(m.group(1)), square(m.group(2))
        ptype = pos.board[frm] & 7
        if not pos.board[frm] or pos.board[frm] >> 3 != pos.side:
            return None
        if ptype == KING and abs(to - frm) == 2 and frm in (4, 60):
            return castling(pos, (1 if to > frm else 2) << (2 * pos.side))
        found = [(frm, kind) for s, kind in origins(pos, ptype, to) if s == frm]
        promo = "nbrq".index(m.group(3)) + KNIGHT if m.group(3) else 0
    else:
        m = SAN.match(t)
        if not m:
            return None
        letter, ff, fr, to_name, promo_letter = m.groups()
        ptype = "PNBRQK".index(letter or "P") + 1
        to = square(to_name)
        if ptype == PAWN and not ff:
            ff = to_name[0]
        found = [(s, kind) for s, kind in origins(pos, ptype, to)
                 if (not ff or s & 7 == ord(ff) - ord("a")) and (not fr or s >> 3 == int(fr) - 1)]
        promo = "NBRQ".index(promo_letter.upper()) + KNIGHT if promo_letter else 0
    last_rank = to >> 3 in (0, 7)
    if bool(promo) != (ptype == PAWN and last_rank):
        return None
    moves = [(s, to, promo, kind) for s, kind in found if legal(pos, (s, to, promo, kind))]
    return moves[0] if len(moves) == 1 else None


def fen_of(pos):
    rows = []
    for r in range(7, -1, -1):
        row, empty = "", 0
        for f in range(8):
            p = pos.board[r * 8 + f]
            if p:
                row += (str(empty) if empty else "") + PIECE_CHARS[p]
                empty = 0
            else:
                empty += 1
        rows.append(row + (str(empty) if empty else ""))
    castle = "".join(c for c, bit in zip("KQkq", (1, 2, 4, 8)) if pos.castle & bit) or "-"
    ep = "abcdefgh"[pos.ep & 7] + str((pos.ep >> 3) + 1) if pos.ep >= 0 else "-"
    return f"{'/'.join(rows)} {'wb'[pos.side]} {castle} {ep} {pos.halfmove} {1 + pos.ply // 2}"


def pack(pos, score, result):
    occupied, nibbles = 0, bytearray(16)
    n = 0
    for sq, p in enumerate(pos.board):
        if p:
            occupied |= 1 << sq
            nibbles[n // 2] |= p << (4 * (n & 1))
            n += 1
    return RECORD.pack(occupied, bytes(nibbles), score, result, pos.side, (1 + pos.ply // 2) & 0xFFFF,
                       min(pos.halfmove, 255), 0)


SCORE = re.compile(r"^\s*([+-]?)(?:(\d+(?:\.\d*)?|\.\d+)|M(\d+))/\d+")


def comment_score(comments):
    """The engine value (mover's view) of the first score comment, or None.
    Centipawns map to the smallest value the engine prints as them
    (cp = value * 100 / 248, truncated); a mate in n moves to the mate value
    n moves away."""
    for c in comments:
        m = SCORE.match(c)
        if not m:
            continue
        sign = -1 if m.group(1) == "-" else 1
        if m.group(3) is not None:
            n = int(m.group(3))
            return sign * (MATE_VALUE - (2 * n - 1 if sign > 0 else 2 * n))
        cp = int(Fraction(m.group(2)) * 100)  # truncates, as the engine's printing does
        return sign * -(-cp * PAWN_VALUE_EG // 100)
    return None


TOKEN = re.compile(r"""
    (?P<tag>\[\s*(?P<name>[A-Za-z0-9_]+)\s+"(?P<value>(?:[^"\\]|\\.)*)"\s*\])
    # A comment ends before the next game's tags even when its brace is missing.
  | \{(?P<comment>(?:[^}\n]|\n(?!\[\s*\w+\s+"))*)\}
  | ;[^\n]*
  | (?P<open>\() | (?P<close>\))
  | \$\d+
  | (?P<result>1-0|0-1|1/2-1/2|\*)
  | \d+\s*\.+
  | (?P<move>[A-Za-z][A-Za-z0-9=+#!?-]*|[0O]-[0O](?:-[0O])?[+#!?]*)
  | (?P<bad>\S+?(?=[\s{}()\[\];]|$)|\S)
""", re.VERBOSE)


class Game:
    __slots__ = ("number", "tags", "moves", "result", "error", "depth")

    def __init__(self, number):
        self.number, self.tags, self.moves, self.result, self.error, self.depth = number, {}, [], None, None, 0


def games(text):
    """The games of a PGN text: tags, (move, comments after it) and the
    termination; error holds the first thing that could not be read."""
    text = "\n".join(line for line in text.splitlines() if not line.startswith("%"))
    game = Game(1)
    for m in TOKEN.finditer(text):
        kind = m.lastgroup  # None: a move number, a NAG or a line comment
        if kind is None:
            continue
        if kind == "tag" and (game.moves or game.result):
            yield game
            game = Game(game.number + 1)
        if kind == "tag":
            game.tags[m.group("name")] = re.sub(r"\\(.)", r"\1", m.group("value"))
        elif game.result is not None:
            if kind == "comment":
                continue
            if game.error is None:
                game.error = f"'{m.group(0)}' after the result"
        elif kind == "open":
            game.depth += 1
        elif kind == "close":
            game.depth -= 1
            if game.depth < 0 and game.error is None:
                game.error = "a ')' without its '('"
        elif game.depth:
            continue
        elif kind == "comment":
            if game.moves:
                game.moves[-1][1].append(m.group("comment"))
        elif kind == "result":
            game.result = m.group("result")
        elif kind == "move":
            game.moves.append((m.group("move"), []))
        elif kind == "bad" and game.error is None:
            game.error = f"unreadable '{m.group(0)}'"
    if game.moves or game.result or game.tags:
        yield game


def convert(game, counts):
    """The game's records, or (None, why it was skipped)."""
    tags = game.tags
    if game.error:
        return None, game.error
    if game.depth:
        return None, "a '(' without its ')'"
    tag_result = tags.get("Result")
    result = game.result or tag_result
    if result is None:
        return None, "no result"
    if game.result and tag_result and tag_result != game.result:
        return None, f"the result tag {tag_result} and the moves' end {game.result} differ"
    if result == "*":
        return None, "unfinished"
    variant = tags.get("Variant", "standard").lower()
    if variant not in ("standard", "chess", "from position", ""):
        return None, f"variant {tags['Variant']} (only standard chess is converted)"
    if "FEN" in tags:
        pos, why = parse_fen(tags["FEN"])
    elif tags.get("SetUp") == "1":
        return None, "SetUp 1 without a FEN tag"
    else:
        pos, why = parse_fen(START_FEN)
    if pos is None:
        return None, why
    result_byte = RESULTS[result]
    out, dropped = [], dict.fromkeys(counts["dropped"], 0)
    win_run = draw_run = last_sign = 0
    stopped = False
    for i, (text, comments) in enumerate(game.moves):
        move = parse_move(pos, text)
        if move is None:
            return None, f"illegal or unreadable move '{text}' (ply {i + 1}, position {fen_of(pos)})"
        score = comment_score(comments)
        if stopped:
            dropped["adjudicated tail"] += 1
        elif score is None:
            dropped["no score"] += 1
        elif in_check(pos):
            dropped["in check"] += 1
        elif is_capture_or_promotion(pos, move):
            dropped["capture or promotion"] += 1
        elif abs(score) >= KNOWN_WIN_VALUE:
            dropped["mate or won score"] += 1
        else:
            out.append(pack(pos, score, result_byte))
        if not stopped:
            # Where datagen would have ended the game (its runs count scored
            # plies in a row: a ply without a score breaks them).
            if score is None:
                win_run = draw_run = last_sign = 0
            else:
                white_score = score if pos.side == 0 else -score
                sign = 1 if white_score >= WIN_SCORE else -1 if white_score <= -WIN_SCORE else 0
                win_run = win_run + 1 if sign and sign == last_sign else 1 if sign else 0
                last_sign = sign
                draw_run = draw_run + 1 if abs(score) <= DRAW_SCORE else 0
                stopped = win_run >= WIN_PLIES or (pos.ply >= DRAW_FROM_PLY and draw_run >= DRAW_PLIES)
        pos = play(pos, move)
    for k, v in dropped.items():
        counts["dropped"][k] += v
    return out, None


def read_text(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("pgn", nargs="+", help="PGN files")
    ap.add_argument("--out", required=True, help="file of records, appended to")
    args = ap.parse_args(argv)
    try:
        have = os.path.getsize(args.out) if os.path.exists(args.out) else 0
    except OSError as err:
        sys.exit(f"pgn_to_records: cannot read {args.out}: {err.strerror}")
    if have % RECORD.size or (os.path.exists(args.out) and not os.path.isfile(args.out)):
        sys.exit(f"pgn_to_records: {args.out} is not a file of whole {RECORD.size}-byte records; not writing to it")
    counts = {"read": 0, "used": 0, "unfinished": 0, "unreadable": 0, "written": 0,
              "dropped": dict.fromkeys(("no score", "in check", "capture or promotion", "mate or won score",
                                        "adjudicated tail"), 0)}
    created = not os.path.exists(args.out)
    try:
        out = open(args.out, "ab")
    except OSError as err:
        sys.exit(f"pgn_to_records: cannot open {args.out}: {err.strerror}")
    with out:
        for path in args.pgn:
            try:
                text = read_text(path)
            except OSError as err:
                print(f"pgn_to_records: cannot read {path}: {err.strerror}", file=sys.stderr)
                continue
            for game in games(text):
                counts["read"] += 1
                records, why = convert(game, counts)
                if records is None:
                    if why == "unfinished":
                        counts["unfinished"] += 1
                    else:
                        counts["unreadable"] += 1
                        names = f"{game.tags.get('White', '?')} - {game.tags.get('Black', '?')}"
                        print(f"{path} game {game.number} ({names}): {why}; skipped", file=sys.stderr)
                    continue
                counts["used"] += 1
                try:
                    out.write(b"".join(records))
                except OSError as err:
                    sys.exit(f"pgn_to_records: writing {args.out} failed: {err.strerror}")
                counts["written"] += len(records)
    if created and not counts["written"]:
        os.remove(args.out)
    dropped = ", ".join(f"{v} {k}" for k, v in counts["dropped"].items())
    print(f"{counts['read']} games read: {counts['used']} used, {counts['unfinished']} unfinished, "
          f"{counts['unreadable']} unreadable; {counts['written']} positions written; dropped: {dropped}")
    return 0 if counts["written"] else 1


if __name__ == "__main__":
    sys.exit(main())
