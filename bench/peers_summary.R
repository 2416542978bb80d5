# The figures of varnic's "summary 1" computed again in R, independently of
# varnic, for bench/peers_summary.sh: the maximum likelihood of the Mk model
# with every rate free (ape's "ARD"), the 95% profile-likelihood interval of
# every rate, and AIC, AICc and BIC; then both sides in one table.
#
#   Rscript peers_summary.R simulate TIPS STATES SEED STEM
#
# simulates a random tree and a character on it with ape and writes STEM.txt
# (varnic data file), STEM.ctl (control file: summary 1, starts 5, seed 1)
# and STEM.rds (tree, character and the rates it was simulated with).
#
#   Rscript peers_summary.R compare STEM VARNIC STATES
#
# reads varnic's standard output from STEM.out, fits the same model in R
# (a likelihood of its own, checked against ape's ace), computes the
# profiles and prints the table. VARNIC is the program, run again with one
# rate fixed at each end of each interval (restrict qXY = END, starts 10) to
# see from varnic's own likelihood how far below its maximum every end lies.
#
# The likelihood: Felsenstein's pruning with P(t) = expm(Q t) from the
# eigendecomposition of Q (complex when it must be; a scaling-and-squaring
# Pade approximant when the eigenvectors are ill-conditioned), every root
# state weighted 1: the likelihood is the sum over the root states of the
# root's conditional likelihoods, as in ace and varnic.

suppressPackageStartupMessages(library(ape))

args <- commandArgs(trailingOnly = TRUE)
drop_95 <- qchisq(0.95, 1) / 2 # 1.920729...

# ---------------------------------------------------------------------------
# Simulation
# ---------------------------------------------------------------------------

simulate_case <- function(tips, k, seed, stem) {
  set.seed(seed)
  labels <- LETTERS[seq_len(k)]
  # Branch lengths uniform on (0.01, 0.5), rounded to 10 decimals so that
  # the data file (plain decimals) and R see the same numbers.
  phy <- rtree(tips, br = runif, min = 0.01, max = 0.5)
  phy$edge.length <- round(phy$edge.length, 10)
  # Moderate rates: enough changes on 200 tips that every rate is bounded
  # on both sides, few enough that the tips keep the signal.
  rate_range <- if (k == 2) c(0.3, 0.8) else c(0.2, 0.5)
  repeat {
    Q <- matrix(0, k, k)
    Q[row(Q) != col(Q)] <- runif(k * (k - 1), rate_range[1], rate_range[2])
    # freq = 1: rTraitDisc multiplies the rates by freq (1/k by default).
    x <- suppressWarnings(rTraitDisc(phy, model = Q, k = k, states = labels,
                                     freq = rep(1, k), root.value = sample.int(k, 1)))
    if (all(labels %in% x)) break
  }
  x <- factor(x, levels = labels)
  node_name <- function(v) {
    if (v <= tips) phy$tip.label[v] else if (v == tips + 1) "root" else paste0("n", v)
  }
  lines <- character(nrow(phy$edge))
  for (e in seq_len(nrow(phy$edge))) {
    child <- phy$edge[e, 2]
    text <- sprintf("%s %s %.10f", node_name(child), node_name(phy$edge[e, 1]), phy$edge.length[e])
    if (child <= tips) text <- paste(text, as.integer(x[phy$tip.label[child]]) - 1L)
    lines[e] <- text
  }
  base <- basename(stem)
  writeLines(c(sprintf("%d 1", tips), lines), paste0(stem, ".txt"))
  writeLines(c(sprintf("datafile %s.txt", base), sprintf("outfile %s.results", base),
               "summary 1", "starts 5", "seed 1"), paste0(stem, ".ctl"))
  saveRDS(list(phy = phy, x = x, true_rates = t(Q)[row(Q) != col(Q)]), paste0(stem, ".rds"))
}

# ---------------------------------------------------------------------------
# The likelihood
# ---------------------------------------------------------------------------

# Rates in varnic's order (q01 q02 ... q10 q12 ...): row by row, skipping
# the diagonal.
rate_names <- function(k) {
  out <- character(0)
  for (i in seq_len(k)) for (j in seq_len(k)) if (i != j) out <- c(out, sprintf("q%d%d", i - 1, j - 1))
  out
}
rate_matrix <- function(p, k) {
  Q <- matrix(0, k, k)
  o <- 0
  for (i in seq_len(k)) for (j in seq_len(k)) if (i != j) {
    o <- o + 1
    Q[i, j] <- p[o]
  }
  diag(Q) <- -rowSums(Q)
  Q
}

# expm by scaling and squaring with the diagonal (6, 6) Pade approximant.
pade_expm <- function(A) {
  n <- nrow(A)
  norm <- max(rowSums(abs(A)))
  s <- max(0, ceiling(log2(norm)) + 1)
  A <- A / 2^s
  c <- c(1, 1/2, 5/44, 1/66, 1/792, 1/15840, 1/665280)
  X <- diag(n)
  N <- diag(n)
  D <- diag(n)
  for (m in 1:6) {
    X <- A %*% X
    N <- N + c[m + 1] * X
    D <- D + (-1)^m * c[m + 1] * X
  }
  E <- solve(D, N)
  for (m in seq_len(s)) E <- E %*% E
  E
}

make_model <- function(phy, x) {
  phy <- reorder(phy, "postorder")
  k <- nlevels(x)
  tips <- length(phy$tip.label)
  nodes <- tips + phy$Nnode
  tip_liks <- matrix(0, tips, k)
  tip_liks[cbind(seq_len(tips), as.integer(x[phy$tip.label]))] <- 1
  # Internal nodes in postorder with their two child edges.
  parents <- unique(phy$edge[, 1])
  children <- lapply(parents, function(a) which(phy$edge[, 1] == a))
  stopifnot(all(lengths(children) == 2))
  list(phy = phy, k = k, tips = tips, nodes = nodes, tip_liks = tip_liks,
       parents = parents, children = children, n_data = sum(!is.na(x)),
       mean_branch = mean(phy$edge.length))
}

# Negative log-likelihood at the rates p (varnic's order).
minus_lnl <- function(model, p) {
  if (any(!is.finite(p)) || any(p < 0)) return(Inf)
  k <- model$k
  Q <- rate_matrix(p, k)
  edge <- model$phy$edge
  len <- model$phy$edge.length
  use_eigen <- FALSE
  d <- tryCatch(eigen(Q), error = function(e) NULL)
  if (!is.null(d)) {
    V <- d$vectors
    Vinv <- tryCatch(solve(V), error = function(e) NULL)
    # The 1-norm condition number of the eigenvectors.
    if (!is.null(Vinv) && max(colSums(Mod(V))) * max(colSums(Mod(Vinv))) < 1e8) use_eigen <- TRUE
  }
  # P(t) v for the branch e.
  along <- if (use_eigen) {
    growth <- exp(outer(len, d$values))
    if (is.complex(growth)) {
      function(e, v) Re(as.vector(V %*% (growth[e, ] * (Vinv %*% v))))
    } else {
      function(e, v) as.vector(V %*% (growth[e, ] * (Vinv %*% v)))
    }
  } else {
    function(e, v) as.vector(pade_expm(Q * len[e]) %*% v)
  }
  liks <- matrix(0, model$nodes, k)
  liks[seq_len(model$tips), ] <- model$tip_liks
  total <- 0
  for (a in seq_along(model$parents)) {
    es <- model$children[[a]]
    v <- rep(1, k)
    for (e in es) v <- v * along(e, liks[edge[e, 2], ])
    s <- sum(v)
    if (!is.finite(s) || s <= 0) return(Inf)
    liks[model$parents[a], ] <- v / s
    total <- total + log(s)
  }
  -total
}

# ---------------------------------------------------------------------------
# Maximising
# ---------------------------------------------------------------------------

# Maximum over the rates not in `fixed` (a named list index -> value) from
# the given starting points (rows of a matrix over the free rates): each
# start runs L-BFGS-B on the logarithms of the rates (floor 1e-10), then on
# the rates themselves with a bound at 0, then every rate is tried at
# exactly 0 and kept there when the likelihood is no worse.
fit_model <- function(model, npar, fixed_index, fixed_value, starts, cap) {
  free <- setdiff(seq_len(npar), fixed_index)
  full <- function(q) {
    p <- numeric(npar)
    p[free] <- q
    p[fixed_index] <- fixed_value
    p
  }
  # A point no tree can produce (probability 0) scores a penalty.
  f <- function(q) {
    value <- minus_lnl(model, full(q))
    if (is.finite(value)) value else 1e10
  }
  best <- list(value = Inf, par = NULL)
  floor_rate <- 1e-10
  for (s in seq_len(nrow(starts))) {
    q <- pmin(pmax(starts[s, ], 1e-6), cap / 2)
    r <- optim(log(q), function(lq) f(exp(lq)), method = "L-BFGS-B",
               lower = log(floor_rate), upper = log(cap),
               control = list(factr = 1e5, maxit = 500))
    q <- exp(r$par)
    polish <- function(q) {
      scale <- pmax(q, 1e-3)
      r <- optim(q / scale, function(u) f(u * scale), method = "L-BFGS-B",
                 lower = 0, upper = cap / scale,
                 control = list(factr = 1e3, maxit = 1000, ndeps = rep(1e-5, length(q))))
      list(par = r$par * scale, value = r$value)
    }
    r <- polish(q)
    for (i in seq_along(r$par)) {
      z <- r$par
      z[i] <- 0
      fz <- f(z)
      if (fz <= r$value + 1e-9) {
        rz <- polish(z)
        r <- if (rz$value <= fz) rz else list(par = z, value = fz)
      }
    }
    if (r$value < best$value) best <- r
  }
  list(value = best$value, rates = full(best$par))
}

random_starts <- function(n, m, centre) {
  if (n == 0) return(matrix(0, 0, m))
  matrix(exp(runif(n * m, log(centre / 30), log(centre * 30))), n, m)
}

# ---------------------------------------------------------------------------
# varnic's output
# ---------------------------------------------------------------------------

read_varnic <- function(file) {
  lines <- readLines(file)
  grab <- function(key) {
    l <- grep(paste0("^", key, " = "), lines, value = TRUE)
    if (length(l) == 0) return(NA)
    sub(paste0("^", key, " = "), "", l[length(l)])
  }
  num <- function(s) if (is.na(s) || s == "undefined") NA_real_ else if (s == "inf") Inf else as.numeric(s)
  intervals <- grep("95% interval", lines, value = TRUE)
  m <- regmatches(intervals, regexec("^(q[0-9]+) = ([^ ]+) \\(95% interval ([^ ]+) to ([^ )]+)\\)", intervals))
  est <- data.frame(name = sapply(m, `[`, 2),
                    estimate = sapply(m, function(z) num(z[3])),
                    lower = sapply(m, function(z) num(z[4])),
                    upper = sapply(m, function(z) num(z[5])), stringsAsFactors = FALSE)
  list(minus_lnl = num(grab("Likelihood")), loglik = num(grab("Log-likelihood")),
       k = num(grab("Free parameters")), aic = num(grab("AIC")),
       aicc = num(grab("AICc")), bic = num(grab("BIC")), seed = grab("Seed"), est = est)
}

# varnic's -lnL with one rate fixed (restrict NAME = VALUE) and every other
# rate free, from 10 starts.
varnic_fixed <- function(varnic, stem, k, name, value) {
  dir <- dirname(stem)
  base <- basename(stem)
  ctl <- file.path(dir, "fixed.ctl")
  writeLines(c(sprintf("datafile %s.txt", base), "outfile fixed.results",
               sprintf("restrict %s = %.12f", name, value), "starts 10", "seed 1"), ctl)
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- suppressWarnings(system2(varnic, "fixed.ctl", input = as.character(k), stdout = TRUE, stderr = TRUE))
  l <- grep("^Likelihood = ", out, value = TRUE)
  if (length(l) == 0) return(NA_real_)
  as.numeric(sub("^Likelihood = ", "", l[length(l)]))
}

# ---------------------------------------------------------------------------
# compare
# ---------------------------------------------------------------------------

compare_case <- function(stem, varnic, k) {
  saved <- readRDS(paste0(stem, ".rds"))
  model <- make_model(saved$phy, saved$x)
  names_k <- rate_names(k)
  npar <- length(names_k)
  cap <- 1000 / model$mean_branch # varnic's own ceiling: 1,000 changes per average branch
  v <- read_varnic(paste0(stem, ".out"))
  set.seed(7)

  # ace, and the own likelihood at ace's rates.
  fit_ace <- suppressWarnings(ace(saved$x, saved$phy, type = "discrete", model = "ARD"))
  ace_rates <- numeric(npar)
  o <- 0
  for (i in seq_len(k)) for (j in seq_len(k)) if (i != j) {
    o <- o + 1
    ace_rates[o] <- fit_ace$rates[fit_ace$index.matrix[i, j]]
  }
  ace_minus <- -fit_ace$loglik
  own_at_ace <- minus_lnl(model, ace_rates)

  # The maximum: from ace's rates, from the maximum with all rates equal,
  # and from random points.
  equal <- optimize(function(lr) minus_lnl(model, rep(exp(lr), npar)), log(c(1e-4, cap)))
  equal_rate <- exp(equal$minimum)
  starts <- rbind(pmax(ace_rates, 1e-4), rep(equal_rate, npar), random_starts(6, npar, equal_rate))
  mle <- fit_model(model, npar, integer(0), numeric(0), starts, cap)
  max_lnl <- -mle$value
  own_at_varnic <- minus_lnl(model, v$est$estimate[match(names_k, v$est$name)])

  # The profile of rate i at value x: the maximum over the other rates,
  # from the solution at the nearest value already profiled, from the
  # overall maximum and from three random points.
  profile_of <- function(i) {
    seen_x <- numeric(0)
    seen_rates <- list()
    function(x) {
      others <- rbind(mle$rates[-i], random_starts(3, npar - 1, equal_rate))
      if (length(seen_x) > 0) {
        near <- which.min(abs(log(pmax(seen_x, 1e-12)) - log(max(x, 1e-12))))
        others <- rbind(seen_rates[[near]][-i], others)
      }
      r <- fit_model(model, npar, i, x, others, cap)
      seen_x <<- c(seen_x, x)
      seen_rates[[length(seen_rates) + 1]] <<- r$rates
      -r$value
    }
  }
  line <- max_lnl - drop_95
  ends <- function(i) {
    profile <- profile_of(i)
    g <- function(x) profile(x) - line
    at <- mle$rates[i]
    # Upper end: double until the profile falls below the line.
    hi <- if (at > 0) at else equal_rate / 64
    g_hi <- if (at > 0) drop_95 else g(hi)
    upper <- NA
    repeat {
      hi_next <- hi * 2
      if (hi_next > cap) { upper <- Inf; break }
      g_next <- g(hi_next)
      if (g_next < 0) {
        upper <- exp(uniroot(function(lx) g(exp(lx)), c(log(hi), log(hi_next)),
                             f.lower = g_hi, f.upper = g_next, tol = 1e-10)$root)
        break
      }
      hi <- hi_next
      g_hi <- g_next
    }
    # Lower end: 0 when the profile at 0 stays above the line; else halve.
    lower <- 0
    if (at > 0 && g(0) < 0) {
      lo <- at
      g_lo <- drop_95
      repeat {
        lo_next <- lo / 2
        g_next <- g(lo_next)
        if (g_next < 0) {
          lower <- exp(uniroot(function(lx) g(exp(lx)), c(log(lo_next), log(lo)),
                               f.lower = g_next, f.upper = g_lo, tol = 1e-10)$root)
          break
        }
        lo <- lo_next
        g_lo <- g_next
      }
    }
    c(lower, upper, profile)
  }
  r_lower <- r_upper <- numeric(npar)
  profiles <- list()
  for (i in seq_len(npar)) {
    e <- ends(i)
    r_lower[i] <- e[[1]]
    r_upper[i] <- e[[2]]
    profiles[[i]] <- e[[3]]
  }

  # Criteria from R's maximum.
  n <- model$n_data
  kk <- npar
  aic <- 2 * mle$value + 2 * kk
  aicc <- if (n - kk - 1 > 0) aic + 2 * kk * (kk + 1) / (n - kk - 1) else NA
  bic <- 2 * mle$value + kk * log(n)

  # ---- the table ----
  rel <- function(a, b) {
    if (is.na(a) || is.na(b)) return("     n/a")
    if (is.infinite(a) || is.infinite(b)) return(if (a == b) "    both" else "  DIFFER")
    if (a == 0 && b == 0) return("    both")
    sprintf("%+8.1e", (a - b) / abs(b))
  }
  fmt <- function(x) if (is.infinite(x)) "inf" else sprintf("%.6g", x)
  cat(sprintf("Case: %d tips, %d states, all %d rates free; n = %d tips with data\n",
              model$tips, k, npar, n))
  cat(sprintf("Simulated with: %s\n",
              paste(sprintf("%s=%.4g", names_k, saved$true_rates), collapse = " ")))
  cat(sprintf("-lnL  varnic %.6f | R %.6f (diff %+.1e) | ace %.6f\n",
              v$minus_lnl, mle$value, v$minus_lnl - mle$value, ace_minus))
  cat(sprintf("Likelihood checks: R's own -lnL at ace's rates %.8f, ace's %.8f (diff %+.1e); ",
              own_at_ace, ace_minus, own_at_ace - ace_minus))
  cat(sprintf("at varnic's printed rates %.6f\n", own_at_varnic))
  cat("\n")
  cat(sprintf("%-5s | %10s %10s %10s | %10s %10s %10s | %9s %9s %9s\n",
              "rate", "varnic", "lower", "upper", "R", "lower", "upper",
              "rel est", "rel low", "rel up"))
  worst <- 0
  for (i in seq_len(npar)) {
    w <- v$est[v$est$name == names_k[i], ]
    if (nrow(w) == 0) w <- data.frame(estimate = NA, lower = NA, upper = NA)
    cat(sprintf("%-5s | %10s %10s %10s | %10s %10s %10s | %9s %9s %9s\n", names_k[i],
                fmt(w$estimate), fmt(w$lower), fmt(w$upper),
                fmt(mle$rates[i]), fmt(r_lower[i]), fmt(r_upper[i]),
                rel(w$estimate, mle$rates[i]), rel(w$lower, r_lower[i]), rel(w$upper, r_upper[i])))
    for (pair in list(c(w$lower, r_lower[i]), c(w$upper, r_upper[i])))
      if (all(is.finite(pair)) && any(pair != 0)) worst <- max(worst, abs(pair[1] - pair[2]) / abs(pair[2]))
      else if (!identical(pair[1], pair[2])) worst <- Inf
  }
  cat("\n")
  cat(sprintf("%-16s %14s %14s %10s\n", "criterion", "varnic", "R", "diff"))
  crit <- list(c("Log-likelihood", v$loglik, max_lnl), c("Free parameters", v$k, kk),
               c("AIC", v$aic, aic), c("AICc", v$aicc, aicc), c("BIC", v$bic, bic))
  for (cr in crit) {
    a <- as.numeric(cr[2]); b <- as.numeric(cr[3])
    form <- if (cr[1] == "Free parameters") "%.0f" else "%.6f"
    cat(sprintf("%-16s %14s %14s %10s\n", cr[1],
                if (is.na(a)) "undefined" else sprintf(form, a),
                if (is.na(b)) "undefined" else sprintf(form, b),
                if (is.na(a) || is.na(b)) "" else sprintf("%+.1e", a - b)))
  }
  cat(sprintf("\nLargest relative difference of the interval ends: %.1e\n", worst))

  # How far below the maximum every finite, nonzero end lies, by each
  # side's own likelihood: varnic with the rate fixed there (restrict,
  # starts 10), minus varnic's maximum; R's profile there, from R's maximum.
  # At a correct end both read 1.920729; at a lower end of 0, less.
  cat(sprintf("\nDrop of the profile below the maximum at each end (%.6f; less at a lower end of 0)\n", drop_95))
  cat(sprintf("%-5s %-5s | %12s %10s %10s | %12s %10s %10s\n", "rate", "end",
              "varnic's end", "varnic", "R", "R's end", "varnic", "R"))
  for (i in seq_len(npar)) {
    w <- v$est[v$est$name == names_k[i], ]
    for (side in c("lower", "upper")) {
      ve <- if (nrow(w) == 0) NA else w[[side]]
      re <- if (side == "lower") r_lower[i] else r_upper[i]
      at_end <- function(x) {
        if (is.na(x) || !is.finite(x)) return(c(NA, NA))
        c(varnic_fixed(varnic, stem, k, names_k[i], x) - v$minus_lnl,
          max_lnl - profiles[[i]](x))
      }
      a <- at_end(ve)
      b <- if (isTRUE(all.equal(ve, re, tolerance = 1e-12))) a else at_end(re)
      f6 <- function(z) if (is.na(z)) "-" else sprintf("%.6f", z)
      cat(sprintf("%-5s %-5s | %12s %10s %10s | %12s %10s %10s\n", names_k[i], side,
                  fmt(ve), f6(a[1]), f6(a[2]), fmt(re), f6(b[1]), f6(b[2])))
    }
  }
}

if (length(args) >= 1 && args[1] == "simulate") {
  simulate_case(as.integer(args[2]), as.integer(args[3]), as.integer(args[4]), args[5])
} else if (length(args) >= 1 && args[1] == "compare") {
  compare_case(args[2], normalizePath(args[3]), as.integer(args[4]))
} else {
  stop("usage: peers_summary.R simulate TIPS STATES SEED STEM | compare STEM VARNIC STATES")
}
