#!/usr/bin/perl
# Checks that the source's layers run one way: a file includes headers of
# its own folder and of the layers below it, never of a layer beside or
# above it. From the bottom: the system plumbing, the writer, the tree, the
# four stages, the run, main.
use strict;
use warnings;

my %rank = (sys => 0, write => 1, tree => 2, read => 3, count => 3, walk => 3, merge => 3,
            'driver.h' => 4, 'driver.cpp' => 4, 'command_line.h' => 4, 'command_line.cpp' => 4,
            'main.cpp' => 5);
sub layer { my ($path) = @_; my ($top) = $path =~ m{^([^/]+)}; return $top; }

my $root = shift // 'src';
my $bad = 0;
for my $file (split /\n/, `cd '$root' && find . -name '*.h' -o -name '*.cpp' | sed 's|^\\./||' | sort`) {
    my $from = layer($file);
    die "$file: no layer\n" unless exists $rank{$from};
    open my $fh, '<', "$root/$file" or die "$file: $!\n";
    while (<$fh>) {
        next unless /^#include "([^"]+)"/;
        my $to = layer($1);
        die "$file: includes $1, of no layer\n" unless exists $rank{$to};
        next if $to eq $from || $rank{$to} < $rank{$from} || ($rank{$from} == 4 && $rank{$to} == 4);
        print "$file includes $1: a layer beside or above its own\n";
        $bad = 1;
    }
}
exit $bad;
