! Writes examples/field.bin: a 4 x 3 field of 4-byte reals in the layout
! outfield reads (two sequential unformatted records: NX, NY; the field).
! Build and run:  gfortran -o make_field make_field.f90 && ./make_field
program make_field
  implicit none
  integer, parameter :: nx = 4, ny = 3
  real :: field(nx, ny)
  integer :: i, j
  do j = 1, ny
    do i = 1, nx
      field(i, j) = real(i) * 0.5 + real(j) * 100.0 - 150.0
    end do
  end do
  field(3, 2) = 2.5e10          ! one value above the reporting threshold
  field(1, 3) = 1.0e-3
  open(10, file='field.bin', form='unformatted', status='replace')
  write(10) nx, ny
  write(10) field
  close(10)
end program make_field
