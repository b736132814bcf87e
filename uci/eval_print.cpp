// The "eval" command: the static evaluation with a table of its terms.
#include <cstdio>
#include <cstring>

#include "eval/endgame.h"
#include "eval/eval_terms.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "board/psqt.h"
#include "platform/io.h"
#include "search/output.h"
#include "uci/uci.h"

// Indexed by the term number in print_row, so the order here has to follow the TERM_ constants.
static const char *const TermNames[TERM_NB] = {
    "Material", "Imbalance",   "Pawns",   "Knights",      "Bishops", "Rooks",      "Queens",
    "Mobility", "King safety", "Threats", "Passed pawns", "Space",   "Initiative", "Total"};

// Both the middlegame and the endgame half are divided by the endgame pawn, so a value equal to
// PAWN_VALUE_EG prints as 100. The integer division drops the fraction towards zero.
static int cp(Value v) { return v * 100 / PAWN_VALUE_EG; }

static void print_pair(Score s, const char *end) {
  out_printf(" %6d %6d%s", cp(mg_value(s)), cp(eg_value(s)), end);
}

// Each side's score is stored from its own point of view, and the last column is white minus
// black: 120 against 80 gives 40. An unsplit term keeps its single score in the WHITE slot.
static void print_row(int term) {
  // Terms scored for the board as a whole have no per-colour split.
  const bool split =
      term != TERM_IMBALANCE && term != TERM_PAWNS && term != TERM_INITIATIVE && term != TERM_TOTAL;
  out_printf(" %-12s |", TermNames[term]);
  if (split) {
    print_pair(eval_trace.terms[term][WHITE], " |");
    print_pair(eval_trace.terms[term][BLACK], " |");
    print_pair(eval_trace.terms[term][WHITE] - eval_trace.terms[term][BLACK], "");
  } else {
    out_printf("    ---    --- |    ---    --- |");
    print_pair(eval_trace.terms[term][WHITE], "");
  }
  out_printf("\n");
}

static void print_trace(const Pos *pos, EvalData *ed) {
  const char *line = "--------------+---------------+---------------+---------------\n";
  char buf[UCI_VALUE_BUF];

  // A specialised endgame leaves no term table to show, so only the routine's name is printed.
  if (eval_trace.kind == EVAL_TRACE_ENDGAME) {
    out_printf("Specialised endgame evaluation: %s\n", endgame_names[eval_trace.endgame_routine]);
    return;
  }

  // Material and placement per side; black's table entries are negated.
  Score material[2] = {0, 0};
  for (Square s = 0; s < 64; s++)
    if (Piece pc = piece_on(pos, s)) material[color_of(pc)] += psqt[pc][s];
  // Negating black's sum gives it the own-side sign that print_row subtracts: sums of 500 and -450
  // are stored as 500 and 450, and the row's total is 50.
  eval_trace.terms[TERM_MATERIAL][WHITE] = material[WHITE];
  eval_trace.terms[TERM_MATERIAL][BLACK] = -material[BLACK];

  out_printf(" Term         |     White     |     Black     |     Total\n");
  out_printf("              |     MG     EG |     MG     EG |     MG     EG\n");
  out_printf("%s", line);
  for (int term = TERM_MATERIAL; term < TERM_TOTAL; term++) print_row(term);
  out_printf("%s", line);
  print_row(TERM_TOTAL);
  out_printf("\n");

  if (eval_trace.kind == EVAL_TRACE_LAZY)
    out_printf(
        "Lazy exit: material, placement and pawns decide; the attack terms are shown "
        "but not counted. Value %s (white's view), no tempo\n",
        uci_value(buf, eval_trace.lazy_value));

  const MaterialEntry *me = material_probe(pos, ed->material_table);
  // The strong side is read from the endgame half of the total; an exact 0 counts as black.
  const Color strong = eg_value(eval_trace.terms[TERM_TOTAL][WHITE]) > 0 ? WHITE : BLACK;
  out_printf("Phase: %d (128 = middlegame, 0 = endgame)\n", eval_trace.phase);
  out_printf("Scale factor: %d (64 = normal), strong side %s", eval_trace.scale_factor,
             strong == WHITE ? "white" : "black");
  if (me->scaling_func[strong])
    out_printf(", scaling routine %s", endgame_names[me->scaling_func[strong]]);
  out_printf("\n");
  out_printf("Blend: %s (white's view, before the tempo of %d)\n",
             uci_value(buf, eval_trace.blended), (int)TEMPO);
}

static void eval_print_unlocked(Pos *pos) {
  char buf[UCI_VALUE_BUF];

  // Checked before any table is allocated, so this early return has nothing to free.
  if (piece_count_cp(pos, WHITE, KING) != 1 || piece_count_cp(pos, BLACK, KING) != 1) {
    out_printf("No evaluation: each side needs exactly one king\n");
    out_printf("Evaluation: none (white's view)\n");
    out_flush();
    return;
  }

  // The UCI position has no hash tables, so the command works on fresh ones.
  EvalData ed = {pawn_table_alloc(), material_table_alloc()};
  if (!ed.pawn_table || !ed.material_table) {
    out_printf("No evaluation: out of memory for the evaluation tables\n");
    out_printf("Evaluation: none (white's view)\n");
  } else {
    // The trace is global, so it is cleared first to keep terms of an earlier "eval" out of this
    // table.
    memset(&eval_trace, 0, sizeof(eval_trace));
    // This run is made for the trace that print_trace reads, and its result is dropped. The value
    // printed at the end comes from the ordinary evaluate call below.
    evaluate_impl<true>(pos, &ed);
    const Value v = evaluate(pos, &ed);
    const Color us = stm(pos);

    if (checkers(pos))
      out_printf("The side to move is in check; the search never evaluates such a position.\n");
    print_trace(pos, &ed);
    // The network's own output, whichever evaluation is in use.
    out_printf("Network output: %d (engine units, side to move's view)\n",
               nnue_evaluate_fresh(pos));
    out_printf("Side to move: %s\n", us == WHITE ? "white" : "black");
    out_printf("Evaluation: %s (side to move's view)\n", uci_value(buf, v));
    // The value is relative to the side to move, so it changes sign when black is to move: 30 for
    // black is -30 for white.
    out_printf("Evaluation: %s (white's view)\n", uci_value(buf, us == WHITE ? v : -v));
  }
  out_flush();

  // Reached after a failed allocation too, when one table may exist without the other, so each is
  // tested by itself.
  if (ed.pawn_table) pawn_table_free(ed.pawn_table);
  if (ed.material_table) material_table_free(ed.material_table);
}

// Under the output lock, as a search may be printing.
void eval_print(Pos *pos) {
  // Held across the whole report so that its lines stay together. Taking the lock out here lets
  // the function inside return early without leaving it locked.
  mutex_lock(&io_mutex);
  eval_print_unlocked(pos);
  mutex_unlock(&io_mutex);
}
