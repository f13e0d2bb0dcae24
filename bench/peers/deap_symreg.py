#!/usr/bin/python3
"""Symbolic regression of the quartic x^4 + x^3 + x^2 + x in DEAP, set up as DEAP's own
symbolic-regression example is, with ravex's SYMREG-1000 population, generations and points;
bench/README.md lists what differs from ravex's configuration.

usage: deap_symreg.py [--population N] [--generations N] [--seed N]

Run by `make bench-peers` beside ravex; prints the best individual's error and the wall time.
Needs Debian's python3-deap (apt-get install python3-deap).
"""

import argparse
import math
import operator
import random
import sys
import time

import numpy
from deap import algorithms, base, creator, gp, tools

# The 20 fitness cases ravex-symreg uses: x = -1.0, -0.9, ..., 0.9.
POINTS = [i / 10.0 for i in range(-10, 10)]


def quartic(x):
    return x * x * x * x + x * x * x + x * x + x


def protected_div(left, right):
    """Division that gives 1 for a zero divisor."""
    return left / right if right != 0 else 1.0


def build_primitive_set():
    pset = gp.PrimitiveSet("MAIN", 1)
    pset.addPrimitive(operator.add, 2)
    pset.addPrimitive(operator.sub, 2)
    pset.addPrimitive(operator.mul, 2)
    pset.addPrimitive(protected_div, 2)
    pset.addPrimitive(operator.neg, 1)
    pset.addPrimitive(math.cos, 1)
    pset.addPrimitive(math.sin, 1)
    pset.addEphemeralConstant("rand101", lambda: random.randint(-1, 1))
    pset.renameArguments(ARG0="x")
    return pset


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--population", type=int, default=1000)
    parser.add_argument("--generations", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    start = time.monotonic()
    random.seed(args.seed)
    pset = build_primitive_set()
    targets = [quartic(x) for x in POINTS]

    creator.create("FitnessMin", base.Fitness, weights=(-1.0,))
    creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessMin)

    toolbox = base.Toolbox()
    toolbox.register("expr", gp.genHalfAndHalf, pset=pset, min_=1, max_=2)
    toolbox.register("individual", tools.initIterate, creator.Individual, toolbox.expr)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("compile", gp.compile, pset=pset)

    # The example's fitness: the mean squared error over the points.
    def evaluate(individual):
        func = toolbox.compile(expr=individual)
        errors = ((func(x) - y) ** 2 for x, y in zip(POINTS, targets))
        return (math.fsum(errors) / len(POINTS),)

    toolbox.register("evaluate", evaluate)
    toolbox.register("select", tools.selTournament, tournsize=3)
    toolbox.register("mate", gp.cxOnePoint)
    toolbox.register("expr_mut", gp.genFull, min_=0, max_=2)
    toolbox.register("mutate", gp.mutUniform, expr=toolbox.expr_mut, pset=pset)
    height = operator.attrgetter("height")
    toolbox.decorate("mate", gp.staticLimit(key=height, max_value=17))
    toolbox.decorate("mutate", gp.staticLimit(key=height, max_value=17))

    # The example's statistics of every generation, over fitness and size.
    stats_fit = tools.Statistics(lambda ind: ind.fitness.values)
    stats_size = tools.Statistics(len)
    stats = tools.MultiStatistics(fitness=stats_fit, size=stats_size)
    for name, function in (("avg", numpy.mean), ("std", numpy.std), ("min", numpy.min),
                           ("max", numpy.max)):
        stats.register(name, function)

    population = toolbox.population(n=args.population)
    best = tools.HallOfFame(1)
    algorithms.eaSimple(population, toolbox, cxpb=0.5, mutpb=0.1, ngen=args.generations,
                        stats=stats, halloffame=best, verbose=False)

    elapsed = time.monotonic() - start
    func = toolbox.compile(expr=best[0])
    absolute = sum(abs(func(x) - y) for x, y in zip(POINTS, targets))
    hits = sum(1 for x, y in zip(POINTS, targets) if abs(func(x) - y) <= 0.01)
    print("symreg-1000: best of run mean squared error %.6g, summed absolute error %.4f, "
          "%d hits of %d; %.2f s" % (best[0].fitness.values[0], absolute, hits, len(POINTS),
                                     elapsed))
    print("best: %s" % best[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
