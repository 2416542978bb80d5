# Tips without a value and sets of states, for bench/peers_gaps.sh: the
# same tree and character fitted by varnic ('ambiguous 1', 'sets') and by
# phytools' fitMk with the matching matrix of tip probabilities (1 for each
# state a tip may be in).
#
#   Rscript peers_gaps.R simulate TIPS STATES SEED MISSING SETS STEM
#
# simulates a random tree and a character of STATES states on it with ape,
# leaves a share MISSING of the tips without a value (cells '', NA and ?
# in turn) and gives SETS other tips a set of two states (their own and
# another, written 'a&b'); writes STEM.nwk and STEM.csv for varnic-prepare.
#
#   Rscript peers_gaps.R fit STEM STATES VARNIC_OUT
#
# fits the Mk model with every rate free by fitMk from the same files and
# prints its -lnL beside varnic's (from VARNIC_OUT), and phytools' -lnL at
# varnic's rates (fixedQ). fitMk's root prior is flat, 1/k for each of k
# states, where varnic weighs each root state 1: so phytools' -lnL is
# varnic's plus log k.

suppressPackageStartupMessages({
  library(ape)
  library(phytools)
})

args <- commandArgs(trailingOnly = TRUE)

simulate_case <- function(tips, k, seed, missing, sets, stem) {
  set.seed(seed)
  phy <- rtree(tips, br = runif, min = 0.01, max = 0.5)
  phy$edge.length <- round(phy$edge.length, 10)
  Q <- matrix(runif(k * k, 0.2, 1.2), k, k)
  diag(Q) <- 0
  diag(Q) <- -rowSums(Q)
  x <- rTraitDisc(phy, model = Q, k = k, states = as.character(0:(k - 1)))
  cells <- as.character(x)
  n_missing <- round(missing * tips)
  picked <- sample(tips, n_missing + sets)
  gaps <- picked[seq_len(n_missing)]
  cells[gaps] <- rep(c("", "NA", "?"), length.out = n_missing)
  for (i in picked[n_missing + seq_len(sets)]) {
    own <- as.integer(cells[i])
    other <- sample(setdiff(0:(k - 1), own), 1)
    cells[i] <- paste(sort(c(own, other)), collapse = "&")
  }
  write.tree(phy, file = paste0(stem, ".nwk"), digits = 10)
  write.csv(data.frame(tip = phy$tip.label, x = cells), paste0(stem, ".csv"), row.names = FALSE, na = "NA",
            quote = FALSE)
  # Every column of the table must show every state for varnic-prepare to
  # number them alike: the states a tip has or may have.
  seen <- unique(unlist(strsplit(cells[cells != "" & cells != "NA" & cells != "?"], "&")))
  if (length(seen) < k) stop("a state lost to the gaps; try another seed")
}

tip_matrix <- function(phy, csv, k) {
  tab <- read.csv(csv, colClasses = "character", na.strings = character(0))
  m <- matrix(0, nrow(tab), k, dimnames = list(tab$tip, as.character(0:(k - 1))))
  for (i in seq_len(nrow(tab))) {
    cell <- tab$x[i]
    if (cell %in% c("", "NA", "?")) m[i, ] <- 1
    else m[i, as.integer(strsplit(cell, "&")[[1]]) + 1] <- 1
  }
  m[phy$tip.label, ]
}

varnic_fit <- function(out, k) {
  lines <- readLines(out)
  negll <- as.numeric(sub("Likelihood = ", "", tail(grep("^Likelihood = ", lines, value = TRUE), 1)))
  Q <- matrix(0, k, k)
  for (line in grep("^q[0-9][0-9] ", lines, value = TRUE)) {
    parts <- strsplit(trimws(line), "[ =]+")[[1]]
    i <- as.integer(substr(parts[1], 2, 2)) + 1
    j <- as.integer(substr(parts[1], 3, 3)) + 1
    Q[i, j] <- as.numeric(parts[2])
  }
  diag(Q) <- -rowSums(Q)
  list(negll = negll, Q = Q)
}

fit_case <- function(stem, k, varnic_out) {
  phy <- read.tree(paste0(stem, ".nwk"))
  m <- tip_matrix(phy, paste0(stem, ".csv"), k)
  v <- varnic_fit(varnic_out, k)
  t0 <- proc.time()[["elapsed"]]
  fit <- fitMk(phy, m, model = "ARD", pi = "equal")
  secs <- proc.time()[["elapsed"]] - t0
  Qv <- v$Q
  dimnames(Qv) <- list(colnames(m), colnames(m))
  at_varnic <- fitMk(phy, m, model = "ARD", pi = "equal", fixedQ = Qv)
  cat(sprintf("tips %d, states %d, no value %d, sets %d\n", Ntip(phy), k, sum(rowSums(m) == k),
              sum(rowSums(m) > 1 & rowSums(m) < k)))
  cat(sprintf("varnic -lnL                      %.6f\n", v$negll))
  cat(sprintf("phytools fitMk -lnL              %.6f  (%.1f s)\n", -fit$logLik, secs))
  cat(sprintf("fitMk -lnL - log(%d)              %.6f  (differs from varnic's by %.2e)\n", k,
              -fit$logLik - log(k), -fit$logLik - log(k) - v$negll))
  cat(sprintf("fitMk -lnL at varnic's rates - log(%d) %.6f  (differs by %.2e)\n", k,
              -at_varnic$logLik - log(k), -at_varnic$logLik - log(k) - v$negll))
}

if (length(args) >= 1 && args[1] == "simulate") {
  simulate_case(as.integer(args[2]), as.integer(args[3]), as.integer(args[4]), as.numeric(args[5]),
                as.integer(args[6]), args[7])
} else if (length(args) >= 1 && args[1] == "fit") {
  fit_case(args[2], as.integer(args[3]), args[4])
} else {
  stop("usage: peers_gaps.R simulate TIPS STATES SEED MISSING SETS STEM | fit STEM STATES VARNIC_OUT")
}
