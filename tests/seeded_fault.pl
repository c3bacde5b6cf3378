#!/usr/bin/perl
# The one reading of tests/mutants.txt: a fault is its file, the exact text
# (once in the file, @@ for a line break), what that text becomes, and,
# when there is a fourth field, why the fault cannot change what tally does.
#
#   seeded_fault.pl check LIST           lists every fault whose text does not
#                                        occur exactly once; fails when any
#   seeded_fault.pl apply LIST N ROOT    writes fault N's file under ROOT with
#                                        the fault in it; fails when it cannot
use strict;
use warnings;

my ($mode, $list, $only, $root) = @ARGV;
die "usage: $0 check LIST | apply LIST N ROOT\n"
    unless defined $list && ($mode eq 'check' || ($mode eq 'apply' && defined $root));
$root //= '.';

sub slurp { my ($f) = @_; open(my $in, '<', $f) or return undef; local $/; my $s = <$in>; return $s; }
sub occurrences { my ($s, $t) = @_; my $c = () = $s =~ /\Q$t\E/g; return $c; }

open(my $in, '<', $list) or die "$list: $!\n";
my ($n, $bad) = (0, 0);
while (my $line = <$in>) {
    chomp $line;
    next if $line eq '' || $line =~ /^#/;
    ++$n;
    my $at = $.;
    next if $mode eq 'apply' && $n != $only;
    my ($file, $from, $to) = split /\t/, $line;
    s/\@\@/\n/g for ($from, $to);
    my $source = slurp("$root/$file");
    my $count = defined $source ? occurrences($source, $from) : 0;
    if ($mode eq 'check') {
        next if $count == 1;
        ++$bad;
        print "fault $n ($file, line $at): its text occurs $count times\n";
        next;
    }
    die "matches $count times\n" unless $count == 1;
    $source =~ s/\Q$from\E/$to/;
    open(my $out, '>', "$root/$file") or die "$root/$file: $!\n";
    print $out $source;
    close $out or die "$root/$file: $!\n";
    exit 0;
}
die "no fault $only in $list\n" if $mode eq 'apply';
print "$n seeded faults, $bad of them no longer apply\n";
exit($bad == 0 ? 0 : 1);
