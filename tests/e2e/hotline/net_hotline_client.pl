#!/usr/bin/perl
# Two users of Debian's Net::Hotline::Client against a running server, each
# step checked; one "ok"/"not ok" line a step, exit status 1 on a failure.
#   net_hotline_client.pl PORT ADMIN_PASSWORD AGREEMENT
# (the agreement's line ends written as the two characters \n).
use strict;
use warnings;
use Net::Hotline::Client;

my ($port, $admin_password, $agreement) = @ARGV;
die "usage: $0 port admin-password agreement\n" unless defined $agreement;
$agreement =~ s/\\n/\n/g;
$| = 1;

my $step = 0;
my $failed = 0;
sub check {
    my ($ok, $what, $detail) = @_;
    ++$step;
    print(($ok ? "ok" : "not ok") . " $step - $what" . ($ok || !defined $detail ? "" : " ($detail)") . "\n");
    $failed = 1 unless $ok;
    return $ok;
}

# What a client's handlers saw, by kind.
my %seen;
sub client_of {
    my ($name) = @_;
    my $hlc = Net::Hotline::Client->new;
    $hlc->blocking_tasks(1);
    $hlc->handlers_during_blocking_tasks(1);
    $hlc->default_handlers(0);
    $hlc->blocking(0);
    $hlc->event_timing(0.02);
    $seen{$name} = {chat => [], msg => [], join => []};
    my $record = $seen{$name};
    $hlc->chat_handler(sub { push @{$record->{chat}}, ${$_[1]} });
    $hlc->msg_handler(sub { push @{$record->{msg}}, [$_[1]->nick(), ${$_[2]}] });
    $hlc->server_msg_handler(sub { push @{$record->{server}}, ${$_[1]} });
    $hlc->join_handler(sub { push @{$record->{join}}, $_[1] });
    $hlc->agreement_handler(sub { $record->{agreement} = ${$_[1]} });
    return $hlc;
}

# Runs the client's event loop until the condition holds or 10 seconds pass.
sub pump_until {
    my ($hlc, $done) = @_;
    my $deadline = time + 10;
    $hlc->event_loop_handler(sub { die "pumped\n" if $done->() || time > $deadline });
    eval { $hlc->run() };
    die $@ if $@ && $@ ne "pumped\n";
    $hlc->event_loop_handler(sub {});
    return $done->();
}

my $bob = client_of("bob");
my $alice = client_of("alice");
check($bob->connect("127.0.0.1:$port"), "guest connects", $bob->last_error());
check($bob->login(Login => "guest", Nickname => "Bob", Icon => 128, NoNews => 1, NoUserList => 1),
      "guest logs in without a password", $bob->last_error());
check(pump_until($bob, sub { defined $seen{bob}{agreement} }), "guest is shown the agreement");
check(($seen{bob}{agreement} // "") eq $agreement, "the agreement is the server's text, lines ending in LF",
      $seen{bob}{agreement});

check($alice->connect("127.0.0.1:$port"), "admin connects", $alice->last_error());
check($alice->login(Login => "admin", Password => $admin_password, Nickname => "Alice", Icon => 200,
                    NoNews => 1, NoUserList => 1),
      "admin logs in with the password", $alice->last_error());
check(pump_until($alice, sub { defined $seen{alice}{agreement} }), "admin is shown the agreement");

# The guest hears of the newcomer, with her name and icon.
my ($alice_seen) = ();
check(pump_until($bob, sub { ($alice_seen) = grep { $_->nick() eq "Alice" } @{$seen{bob}{join}}; $alice_seen }),
      "guest is told the admin joined");
check($alice_seen && $alice_seen->icon() == 200, "with her icon", $alice_seen && $alice_seen->icon());

# Chat both ways, each line reaching both users in the server's layout.
check($alice->chat("hello from Alice"), "admin says a line");
for my $name ("bob", "alice") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Alice> hello from Alice" } @{$seen{$name}{chat}} }),
          "$name hears the admin's line", join("|", @{$seen{$name}{chat}}));
}
check($bob->chat("hi\nback"), "guest says two lines in one");
for my $name ("alice", "bob") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Bob> hi\nback" } @{$seen{$name}{chat}} }),
          "$name hears the guest's line", join("|", @{$seen{$name}{chat}}));
}

# A private message to the user the guest was told of.
check($bob->msg($alice_seen ? $alice_seen->socket() : 0, "psst, Alice"), "guest sends a private message",
      $bob->last_error());
check(pump_until($alice, sub { @{$seen{alice}{msg}} || @{$seen{alice}{server} // []} }),
      "admin receives it");
my @texts = (map({ $_->[1] } @{$seen{alice}{msg}}), @{$seen{alice}{server} // []});
check(grep({ $_ eq "psst, Alice" } @texts), "with its text", join("|", @texts));
check(!grep({ $_ =~ /psst/ } @{$seen{bob}{chat}}), "and it stays out of the public chat");

$alice->disconnect();
$bob->disconnect();
print "1..$step\n";
exit $failed;
