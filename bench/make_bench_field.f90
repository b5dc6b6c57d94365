! Writes bench-field.bin: an N x N field (N from the first argument, 2000 by
! default) of reals below the reporting threshold, so a run never pauses.
!
! Without a second argument the field is a smooth surface (the figures of
! bench/run_converter_bench.py stay comparable with earlier ones). A second
! argument picks a mix of pseudo-random values instead, whose magnitudes are
! spread evenly over decades, with random signs:
!   mixed     about 70% in the list form's fixed notation (magnitudes from
!             0.1 up to 1e7) and 30% in its exponent notation
!   fixed     magnitudes from 0.2 to 5e6 only, clear of the notation's edges
!   exponent  magnitudes from 1e-30 to 0.05 and from 2e7 to 5e9 only
! The generator is our own (a Park-Miller sequence with a fixed seed), so the
! same N and mix give the same file with any compiler.
program make_bench_field
  use, intrinsic :: iso_fortran_env, only: int64, real64
  implicit none
  integer :: n, i, j
  character(len=32) :: text, mix
  real, allocatable :: field(:, :)
  integer(int64) :: state
  n = 2000
  mix = ''
  if (command_argument_count() >= 1) then
    call get_command_argument(1, text)
    read (text, *) n
  end if
  if (command_argument_count() >= 2) call get_command_argument(2, mix)
  if (mix /= '' .and. mix /= 'mixed' .and. mix /= 'fixed' .and. mix /= 'exponent') then
    write (*, '(a)') 'make_bench_field: the mix is mixed, fixed or exponent'
    error stop 2
  end if
  allocate (field(n, n))
  state = 20231
  do j = 1, n
    do i = 1, n
      select case (trim(mix))
      case ('')
        field(i, j) = sin(real(i) * 0.001) * 1.0e4 + real(j) * 0.37 - 300.0
      case ('mixed')
        ! 8 decades of fixed notation out of 11.43: 70%.
        field(i, j) = signed(log_uniform(-2.7_real64, 8.73_real64))
      case ('fixed')
        field(i, j) = signed(log_uniform(log10(0.2_real64), log10(5.0e6_real64)))
      case ('exponent')
        if (uniform() < 0.5_real64) then
          field(i, j) = signed(log_uniform(-30.0_real64, log10(0.05_real64)))
        else
          field(i, j) = signed(log_uniform(log10(2.0e7_real64), log10(5.0e9_real64)))
        end if
      end select
    end do
  end do
  open (10, file='bench-field.bin', form='unformatted', status='replace')
  write (10) n, n
  write (10) field
  close (10)

contains

  ! The next value of the sequence, in (0, 1). The product stays below 2^46.
  real(real64) function uniform()
    state = mod(16807_int64 * state, 2147483647_int64)
    uniform = real(state, real64) / 2147483647.0_real64
  end function uniform

  ! A magnitude whose decimal logarithm is uniform in [low, high].
  real(real64) function log_uniform(low, high)
    real(real64), intent(in) :: low, high
    log_uniform = 10.0_real64 ** (low + (high - low) * uniform())
  end function log_uniform

  real function signed(magnitude)
    real(real64), intent(in) :: magnitude
    signed = real(magnitude)
    if (uniform() < 0.5_real64) signed = -signed
  end function signed

end program make_bench_field
