# The root priors beside phytools' fitMk, for bench/peers_root.sh.
#
#   Rscript peers_root.R simulate TIPS STATES SEED STEM
#
# simulates a random tree and a character of STATES states on it with ape;
# writes STEM.nwk and STEM.csv for varnic-prepare.
#
#   Rscript peers_root.R fit STEM STATES PRIOR VARNIC_OUT
#
# fits the Mk model with every rate free by fitMk with the prior PRIOR
# ("equal", "estimated", "fitzjohn", or given probabilities separated by
# commas) and prints its -lnL beside varnic's (from VARNIC_OUT), and
# fitMk's -lnL at varnic's rates (fixedQ), which must equal varnic's.
# fitMk's "estimated" takes pi from a fit with the flat prior and holds it
# while it estimates the rates again; varnic's "stationary" takes the
# stationary distribution of the rates it estimates: their maxima differ
# a little, their values at one Q agree.

suppressPackageStartupMessages({
  library(ape)
  library(phytools)
})

args <- commandArgs(trailingOnly = TRUE)

simulate_case <- function(tips, k, seed, stem) {
  set.seed(seed)
  phy <- rtree(tips, br = runif, min = 0.01, max = 0.5)
  phy$edge.length <- round(phy$edge.length, 10)
  Q <- matrix(runif(k * k, 0.2, 1.2), k, k)
  diag(Q) <- 0
  diag(Q) <- -rowSums(Q)
  x <- rTraitDisc(phy, model = Q, k = k, states = as.character(0:(k - 1)))
  if (length(unique(as.character(x))) < k) stop("a state no tip has; try another seed")
  write.tree(phy, file = paste0(stem, ".nwk"), digits = 10)
  write.csv(data.frame(tip = phy$tip.label, x = as.character(x)), paste0(stem, ".csv"), row.names = FALSE,
            quote = FALSE)
}

varnic_fit <- function(out, k) {
  lines <- readLines(out)
  negll <- as.numeric(sub("Likelihood = ", "", tail(grep("^Likelihood = ", lines, value = TRUE), 1)))
  Q <- matrix(0, k, k)
  for (line in grep("^q[0-9][0-9] ", lines, value = TRUE)) {
    parts <- strsplit(trimws(line), "[ =]+")[[1]]
    Q[as.integer(substr(parts[1], 2, 2)) + 1, as.integer(substr(parts[1], 3, 3)) + 1] <- as.numeric(parts[2])
  }
  diag(Q) <- -rowSums(Q)
  dimnames(Q) <- list(as.character(0:(k - 1)), as.character(0:(k - 1)))
  list(negll = negll, Q = Q)
}

fit_case <- function(stem, k, prior, varnic_out) {
  phy <- read.tree(paste0(stem, ".nwk"))
  tab <- read.csv(paste0(stem, ".csv"), colClasses = "character")
  x <- setNames(factor(tab$x, levels = as.character(0:(k - 1))), tab$tip)
  pi <- if (prior %in% c("equal", "estimated", "fitzjohn")) prior else as.numeric(strsplit(prior, ",")[[1]])
  v <- varnic_fit(varnic_out, k)
  ours <- suppressMessages(capture.output(fit <- fitMk(phy, x, model = "ARD", pi = pi)))
  ours <- suppressMessages(capture.output(at <- fitMk(phy, x, model = "ARD", fixedQ = v$Q, pi = pi)))
  cat(sprintf("%-10s fitMk -lnL %.6f   varnic -lnL %.6f   fitMk at varnic's rates %.6f (difference %.1e)\n",
              prior, -as.numeric(logLik(fit)), v$negll, -as.numeric(logLik(at)),
              -as.numeric(logLik(at)) - v$negll))
}

if (args[1] == "simulate") {
  simulate_case(as.integer(args[2]), as.integer(args[3]), as.integer(args[4]), args[5])
} else if (args[1] == "fit") {
  fit_case(args[2], as.integer(args[3]), args[4], args[5])
} else {
  stop("usage: peers_root.R simulate TIPS STATES SEED STEM | fit STEM STATES PRIOR VARNIC_OUT")
}
