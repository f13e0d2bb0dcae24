#!/usr/bin/python3
"""The artificial ant on the Santa Fe trail in DEAP, configured as close to ravex's STD-500 and
STD-4000 benchmark configurations as DEAP allows; bench/README.md lists what still differs.

usage: deap_ant.py --config std-500|std-4000 [--trail FILE] [--seed N] [--generations N]

Run by `make bench-peers` beside ravex; prints the best individual's hits and the wall time.
Needs Debian's python3-deap (apt-get install python3-deap).
"""

import argparse
import operator
import random
import sys
import time

from deap import algorithms, base, creator, gp, tools

POPULATION = {"std-500": 500, "std-4000": 4000}


class Ant:
    """The ant on a toroidal grid, as ravex's ant application has it: it starts in the top-left
    cell facing east; moving and turning cost one unit of time each, and once the time is used
    up every action does nothing and every sensor reads false."""

    STEPS = ((0, 1), (-1, 0), (0, -1), (1, 0))  # (row, column) for east, north, west, south

    def __init__(self, trail_file, max_time):
        with open(trail_file) as f:
            header = f.readline().split()
            self.width, self.height = int(header[0]), int(header[1])
            rows = f.read().split("\n")
        self.food = set()
        for r in range(self.height):
            line = rows[r] if r < len(rows) else ""
            for c, ch in enumerate(line[: self.width]):
                if ch == "#":
                    self.food.add((r, c))
        self.total = len(self.food)
        self.max_time = max_time
        self.reset()

    def reset(self):
        self.row = self.column = 0
        self.facing = 0
        self.time = 0
        self.eaten = 0
        self.left_food = set(self.food)

    def ahead(self, turn):
        dr, dc = self.STEPS[(self.facing + turn) % 4]
        return (self.row + dr) % self.height, (self.column + dc) % self.width

    def move(self):
        if self.time >= self.max_time:
            return
        self.time += 1
        self.row, self.column = self.ahead(0)
        if (self.row, self.column) in self.left_food:
            self.left_food.discard((self.row, self.column))
            self.eaten += 1

    def left(self):
        if self.time >= self.max_time:
            return
        self.time += 1
        self.facing = (self.facing + 1) % 4

    def right(self):
        if self.time >= self.max_time:
            return
        self.time += 1
        self.facing = (self.facing + 3) % 4

    def food_ahead(self):
        if self.time >= self.max_time:
            return False
        return self.ahead(0) in self.left_food


class Action:
    """Type of the action subtrees."""


class Sense:
    """Type of the boolean subtrees."""


def build_primitive_set(ant):
    """The classic set, typed as ravex types it: if (lazy, on a boolean subtree), progn2 and
    progn3 on actions; the terminals move, left, right (actions) and food-ahead (boolean). A
    compiled tree is a Python closure that runs the program once."""

    def if_(condition, then, otherwise):
        def run():
            if ant.time >= ant.max_time:
                return
            if condition():
                then()
            else:
                otherwise()
        return run

    def progn2(a, b):
        def run():
            a()
            b()
        return run

    def progn3(a, b, c):
        def run():
            a()
            b()
            c()
        return run

    pset = gp.PrimitiveSetTyped("ANT", [], Action)
    pset.addPrimitive(if_, [Sense, Action, Action], Action, name="if_")
    pset.addPrimitive(progn2, [Action, Action], Action, name="progn2")
    pset.addPrimitive(progn3, [Action, Action, Action], Action, name="progn3")
    pset.addTerminal(ant.move, Action, name="move")
    pset.addTerminal(ant.right, Action, name="right")
    pset.addTerminal(ant.left, Action, name="left")
    pset.addTerminal(ant.food_ahead, Sense, name="food_ahead")
    return pset


def generate(pset, depth, ret_type, full):
    """A random tree in prefix order, built by ravex's rules: full places functions down to the
    depth and trying the type's functions in random order until one can be completed (a type
    without functions, the boolean one, fails above the bottom); grow makes each node a terminal
    with the type's share of terminals, and a terminal at depth 0. None when nothing fits."""
    functions = pset.primitives[ret_type]
    terminals = pset.terminals[ret_type]
    if full:
        take_terminal = depth <= 0
    else:
        x = random.random()
        total = len(functions) + len(terminals)
        if total == 0:
            return None
        take_terminal = depth <= 0 or x >= len(functions) / total
    if take_terminal:
        if not terminals:
            return None
        return [random.choice(terminals)]
    untried = list(functions)
    while untried:
        prim = untried.pop(random.randrange(len(untried)))
        nodes = [prim]
        for arg_type in prim.args:
            sub = generate(pset, depth - 1, arg_type, full)
            if sub is None:
                break
            nodes.extend(sub)
        else:
            return nodes
    return None


def choose_point(tree):
    """A crossover point as ravex chooses one: with weight 0.9 an internal node, else a terminal,
    each uniformly; any node of a lone terminal."""
    if len(tree) == 1:
        return 0
    internal = [i for i, node in enumerate(tree) if node.arity > 0]
    external = [i for i, node in enumerate(tree) if node.arity == 0]
    return random.choice(internal if random.random() < 0.9 else external)


def crossover(ind1, ind2):
    """Swaps the subtrees at one point of each parent, the points chosen independently; when
    their types differ both parents stay as they are (ravex's typed refusal)."""
    i1, i2 = choose_point(ind1), choose_point(ind2)
    if ind1[i1].ret != ind2[i2].ret:
        return ind1, ind2
    s1, s2 = ind1.searchSubtree(i1), ind2.searchSubtree(i2)
    ind1[s1], ind2[s2] = ind2[s2], ind1[s1]
    return ind1, ind2


def initial_population(pset, size, min_depth, max_depth):
    """Half and half over the depths min_depth..max_depth, duplicates refused as ravex does."""
    seen = set()
    population = []
    while len(population) < size:
        depth = random.randint(min_depth, max_depth)
        nodes = generate(pset, depth, pset.ret, random.random() < 0.5)
        if nodes is None:
            continue
        tree = creator.Individual(nodes)
        key = str(tree)
        if key in seen:
            continue
        seen.add(key)
        population.append(tree)
    return population


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--config", choices=sorted(POPULATION), required=True)
    parser.add_argument("--trail", default="examples/santafe.trl")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--generations", type=int, default=50)
    args = parser.parse_args()

    start = time.monotonic()
    random.seed(args.seed)
    ant = Ant(args.trail, 400)
    pset = build_primitive_set(ant)

    creator.create("FitnessHits", base.Fitness, weights=(1.0,))
    creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessHits)

    def evaluate(individual):
        routine = gp.compile(individual, pset)
        ant.reset()
        while ant.time < ant.max_time and ant.eaten < ant.total:
            routine()
        return (ant.eaten,)

    toolbox = base.Toolbox()
    toolbox.register("evaluate", evaluate)
    toolbox.register("select", tools.selTournament, tournsize=7)
    # DEAP's leaf-biased crossover fails on Python 3.11 (random.sample of a set), and it picks
    # the second point by the first one's type; this one works as ravex's does.
    toolbox.register("mate", crossover)
    toolbox.decorate("mate", gp.staticLimit(key=operator.attrgetter("height"), max_value=17))

    population = initial_population(pset, POPULATION[args.config], 2, 6)
    best = tools.HallOfFame(1)
    algorithms.eaSimple(population, toolbox, cxpb=0.9, mutpb=0.0, ngen=args.generations,
                        halloffame=best, verbose=False)

    elapsed = time.monotonic() - start
    print("%s: best of run %d hits of %d; %.2f s" % (args.config, best[0].fitness.values[0],
                                                     ant.total, elapsed))
    print("best: %s" % best[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
