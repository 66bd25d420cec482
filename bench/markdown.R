# Markdown tables of the bench scripts' results: a data frame's numbers to
# `digits` significant digits (other columns as they are).

md_table <- function(df, digits = 3) {
  out <- vapply(df, function(v) if (is.numeric(v)) format(signif(v, digits)) else
    as.character(v), character(nrow(df)))
  if (is.null(dim(out))) out <- matrix(out, nrow = 1L)
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(out, 1L, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
}
